// Stands in for the helper program: writes the descriptors it was started with into the file its
// "--log" argument names, then says it is up, as the helper does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

int main(int argc, char** argv) {
    char const* log = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "--log") == 0) log = argv[i + 1];
    if (!log) return 2;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return 2;
    char list[4096] = "";
    while (dirent* e = readdir(folder)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(folder)) continue;
        strncat(list, e->d_name, sizeof(list) - strlen(list) - 2);
        strcat(list, " ");
    }
    closedir(folder);
    FILE* out = fopen(log, "w");
    if (!out) return 2;
    fputs(list, out);
    fclose(out);
    puts("ready");
    return 0;
}
