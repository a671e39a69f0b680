// Runs a fuzz target's body over files, without libFuzzer: every input kept in
// fuzz/regressions/<target>/ (each crash or hang a fuzzer ever found, under a name that says what
// it broke) goes through the target's checks in every build, so a fault that returns is caught by
// the tests. Arguments: files, or folders whose files are all run. Exit 0 when every input ran.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool run_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat status;
        if (stat(argv[i], &status) != 0) {
            fprintf(stderr, "replay: no such file or folder: %s\n", argv[i]);
            return 1;
        }
        std::vector<std::string> files;
        if (S_ISDIR(status.st_mode)) {
            DIR *dir = opendir(argv[i]);
            if (!dir) {
                fprintf(stderr, "replay: cannot read the folder %s\n", argv[i]);
                return 1;
            }
            while (const dirent *entry = readdir(dir))
                if (entry->d_name[0] != '.') files.push_back(std::string(argv[i]) + "/" + entry->d_name);
            closedir(dir);
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(argv[i]);
        }
        for (const std::string &file : files) {
            if (!run_file(file)) return 1;
            ++inputs;
        }
    }
    fprintf(stderr, "replay: %d inputs ran\n", inputs);
    return 0;
}
