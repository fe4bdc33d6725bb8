// The helper's walk never lists a folder through a link: a folder swapped for a link between the
// walk's look at it and its listing (the moment a racer aims at) is not followed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/ls_allocators.h"

#include "helper_tree.h"

namespace {

void Touch(std::string const& path) {
    int const fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

struct Sandbox {
    std::string base;
    int fd = -1;
    Sandbox() {
        char name[] = NIMBRA_TEST_TMP "/helper_walk_XXXXXX";
        base = mkdtemp(name);
        mkdir((base + "/tree").c_str(), 0755);
        mkdir((base + "/tree/sub").c_str(), 0755);
        Touch(base + "/tree/sub/mine");
        mkdir((base + "/outside").c_str(), 0755);
        Touch(base + "/outside/secret");
        fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~Sandbox() {
        close(fd);
        std::filesystem::remove_all(base);
    }
};

TEST(HelperTreeWalk, FolderSwappedForALinkAfterTheLookIsNotListed) {
    LS::ScopedTempAllocatorUsage scope;
    Sandbox box;
    std::string const outside = box.base + "/outside";
    std::vector<std::string> seen;
    auto visit = [&](LS::Span<char const> path, int dir, char const* name, struct stat&, int) {
        seen.emplace_back(path.data(), path.size());
        if (strcmp(name, "sub") == 0) {
            EXPECT_EQ(renameat(dir, "sub", dir, "sub.real"), 0);
            EXPECT_EQ(symlinkat(outside.c_str(), dir, "sub"), 0);
        }
        return true;
    };
    Helper::String path(LS::FromNullTerminated("tree"), LS::TempAllocator());
    EXPECT_FALSE(Helper::WalkTree(box.fd, "tree", path, 0, visit)) << "the swapped folder cannot be listed";
    for (std::string const& p : seen)
        EXPECT_EQ(p.find("secret"), std::string::npos) << "listed through the link: " << p;
    EXPECT_EQ(seen, (std::vector<std::string>{"tree", "tree/sub"}));
}

TEST(HelperTreeWalk, ListingAndRemovalNeverFollowALink) {
    LS::ScopedTempAllocatorUsage scope;
    Sandbox box;
    ASSERT_EQ(symlinkat((box.base + "/outside").c_str(), box.fd, "link"), 0);
    EXPECT_EQ(Helper::OpenListing(box.fd, "link"), nullptr);
    EXPECT_TRUE(Helper::RemoveTree(box.fd, "link", 0));
    struct stat st;
    EXPECT_EQ(fstatat(box.fd, "outside/secret", &st, AT_SYMLINK_NOFOLLOW), 0) << "removed through the link";
    EXPECT_NE(fstatat(box.fd, "link", &st, AT_SYMLINK_NOFOLLOW), 0) << "the link itself stays";
}

} // namespace
