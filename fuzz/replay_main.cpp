// Replays saved inputs through a harness without libFuzzer: every regular file
// of the directories (or the files) named on the command line, in name order,
// goes once to LLVMFuzzerTestOneInput. A harness that finds a fault aborts, so
// the test fails. A missing or empty directory is skipped (a target may have no
// crashers yet), but no input at all fails: the corpus went missing.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool is_regular(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> inputs_of(const std::string &path) {
    std::vector<std::string> files;
    if (is_regular(path)) {
        files.push_back(path);
        return files;
    }
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return files;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string file = path + "/" + e->d_name;
        if (is_regular(file)) files.push_back(file);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    size_t total = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> files = inputs_of(argv[i]);
        total += files.size();
        for (const std::string &file : files) {
            std::ifstream in(file, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        }
        fprintf(stderr, "replay: %zu inputs from %s\n", files.size(), argv[i]);
    }
    if (total == 0) {
        fprintf(stderr, "replay: no inputs at all\n");
        return 1;
    }
    return 0;
}
