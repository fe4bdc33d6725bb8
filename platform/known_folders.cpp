/*
 * Builds the paths of a user's folders and of the machine-wide library root, and creates the
 * user's folder before handing it back. A request first settles the home folder, then takes an XDG
 * value from the environment or from user-dirs.dirs, and last falls back to a fixed name under
 * home. Paths are assembled in caller-owned PathBuffers, where a text that does not fit makes the
 * step fail instead of being cut. The two test roots are the shared state, and one mutex guards
 * both.
 */
#include "platform/known_folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace Platform::KnownFolders {

namespace {

// Not recursive: TestHome takes and releases it by itself, so its callers must not already hold
// it.
std::mutex g_roots_mutex;
PathBuffer g_test_home;         // size 0: not redirected
PathBuffer g_test_library_root; // size 0: not redirected

bool Set(PathBuffer& out, char const* text, usize size) {
    return FileManager::SetPathText(out, text, size);
}
bool Append(PathBuffer& out, char const* text, usize size) {
    return FileManager::AppendToPath(out, text, size);
}

// Copies the root out under the lock, so the caller's path stays whole if a test changes the root
// meanwhile. With no test root, out is left as it was.
bool TestHome(PathBuffer* out) {
    std::lock_guard lock(g_roots_mutex);
    if (g_test_home.size == 0) return false;
    *out = g_test_home;
    return true;
}

// The user-database entry's home folder, by user id or by name.
bool PasswdHome(uid_t const* uid, char const* name, PathBuffer* out) {
    // The strings of entry point into scratch, so pw_dir has to be copied out before this function
    // returns.
    char scratch[4096];
    passwd entry;
    passwd* found = nullptr;
    int rc = uid ? getpwuid_r(*uid, &entry, scratch, sizeof scratch, &found)
                 : getpwnam_r(name, &entry, scratch, sizeof scratch, &found);
    // A missing user gives rc 0 with found null, so both are tested. A relative home is refused,
    // as later steps append to it as an absolute path.
    if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return false;
    return Set(*out, found->pw_dir, std::strlen(found->pw_dir));
}

// An XDG base folder from the environment, unless a test redirected the home folder.
char const* XdgVariable(char const* name, bool redirected) {
    // The result points into the environment and is not a copy. A relative value counts as unset,
    // which sends the caller to its default.
    if (redirected) return nullptr;
    char const* value = std::getenv(name);
    return value && value[0] == '/' ? value : nullptr;
}

// Reads key="value" from the user-dirs file; the value is "$HOME/..." or an absolute path.
bool UserDirFromFile(char const* file_path, char const* key, PathBuffer const& home, PathBuffer* out) {
    // The e flag closes the file on exec, so a program started meanwhile by another thread does
    // not inherit it.
    FILE* file = std::fopen(file_path, "re");
    if (!file) return false;
    usize const key_size = std::strlen(key);
    char line[k_max_path + 64];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file)) {
        char const* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        // The tests run left to right and stop at the first mismatch, so no byte past the line's
        // NUL is read.
        if (std::strncmp(p, key, key_size) != 0 || p[key_size] != '=' || p[key_size + 1] != '"') continue;
        p += key_size + 2;
        PathBuffer value;
        value.size = 0;
        value.data[0] = '\0';
        // The character after $HOME must end the name, so "$HOMEDIR/x" is refused. With home
        // /home/u, "$HOME/Songs/" starts the value as /home/u, goes on copying at "/Songs/", and
        // ends as /home/u/Songs.
        if (std::strncmp(p, "$HOME", 5) == 0 && (p[5] == '/' || p[5] == '"')) {
            if (!Append(value, home.data, home.size)) continue;
            p += 5;
        } else if (*p != '/') {
            continue;
        }
        bool closed = false, fits = true;
        // A backslash makes the next character literal, so an escaped quote joins the value
        // instead of closing it. The p[1] test keeps a backslash at the end of the text from
        // stepping over the NUL.
        for (; *p && !closed && fits; ++p) {
            if (*p == '"')
                closed = true;
            else if (*p == '\\' && p[1])
                fits = Append(value, ++p, 1);
            else
                fits = Append(value, p, 1);
        }
        // A value without its closing quote or too long is dropped, and the search goes on with
        // the next line. out is written only once a value is complete.
        if (!closed || !fits) continue;
        // Stops at one character so that "/" itself survives.
        while (value.size > 1 && value.data[value.size - 1] == '/')
            value.data[--value.size] = '\0';
        *out = value;
        found = true;
    }
    std::fclose(file);
    return found;
}

} // namespace

bool HomeFolder(PathBuffer* out) {
    if (TestHome(out)) return true;
    char const* home = std::getenv("HOME");
    // A HOME that is unset, relative or too long falls through to the user database.
    if (home && home[0] == '/' && Set(*out, home, std::strlen(home))) return true;
    uid_t const uid = getuid();
    return PasswdHome(&uid, nullptr, out);
}

bool HomeFolderOfUser(char const* name, usize name_size, PathBuffer* out) {
    char user[256];
    // The name comes with a size and need not end in a NUL. At most 255 bytes fit beside the one
    // added here.
    if (name_size == 0 || name_size >= sizeof user) return false;
    std::memcpy(user, name, name_size);
    user[name_size] = '\0';
    return PasswdHome(nullptr, user, out);
}

bool UserFolderPath(UserFolder folder, PathBuffer* out, NSError* error) {
    PathBuffer home;
    // Remembered apart from the path, because a redirected home must also switch off the XDG
    // variables below.
    bool const redirected = TestHome(&home);
    if (!redirected && !HomeFolder(&home)) return FailWithErrno(error, ENOENT);

    bool ok = false;
    if (folder == UserFolder::ApplicationSupport) {
        char const* data_home = XdgVariable("XDG_DATA_HOME", redirected);
        ok = data_home ? Set(*out, data_home, std::strlen(data_home))
                       : Set(*out, home.data, home.size) && Append(*out, "/.local/share", 13);
    } else {
        char const* key = folder == UserFolder::Documents ? "XDG_DOCUMENTS_DIR"
                          : folder == UserFolder::Music   ? "XDG_MUSIC_DIR"
                                                          : "XDG_DOWNLOAD_DIR";
        char const* fallback = folder == UserFolder::Documents ? "/Documents"
                               : folder == UserFolder::Music   ? "/Music"
                                                               : "/Downloads";
        PathBuffer dirs_file;
        char const* config_home = XdgVariable("XDG_CONFIG_HOME", redirected);
        bool const have_file = config_home
                                   ? Set(dirs_file, config_home, std::strlen(config_home))
                                   : Set(dirs_file, home.data, home.size) && Append(dirs_file, "/.config", 8);
        // The fallback covers a missing file, a missing key and an unusable value alike. It starts
        // again with Set, so nothing of an earlier attempt remains in out.
        ok = (have_file && Append(dirs_file, "/user-dirs.dirs", 15) &&
              UserDirFromFile(dirs_file.data, key, home, out)) ||
             (Set(*out, home.data, home.size) && Append(*out, fallback, std::strlen(fallback)));
    }
    // Only a path that did not fit leaves ok false, hence this errno.
    if (!ok) return FailWithErrno(error, ENAMETOOLONG);
    return FileManager::CreateDirectoryWithParents(out->data, error);
}

void AllUsersLibraryRoot(PathBuffer* out) {
    std::lock_guard lock(g_roots_mutex);
    if (g_test_library_root.size)
        *out = g_test_library_root;
    else
        Set(*out, "/Library", 8);
}

void SetUserHomeForTesting(char const* home) {
    std::lock_guard lock(g_roots_mutex);
    // A home too long to store ends the redirection too, rather than leaving an earlier test root
    // in force.
    if (!home || !Set(g_test_home, home, std::strlen(home))) g_test_home.size = 0;
}

void SetAllUsersLibraryRootForTesting(char const* library_root) {
    std::lock_guard lock(g_roots_mutex);
    if (!library_root || !Set(g_test_library_root, library_root, std::strlen(library_root)))
        g_test_library_root.size = 0;
}

} // namespace Platform::KnownFolders
