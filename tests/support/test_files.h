// Files for tests: reading them whole, temporary names and folders, little-endian fields.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The whole file; empty when it cannot be read.
std::vector<uint8_t> read_bytes(const std::string &path);
std::string read_text(const std::string &path);

bool path_exists(const std::string &path);

// A new unique path in the temporary folder, ending in the given suffix; the file is not created.
std::string temp_file_path(const std::string &suffix);

// A fresh folder in the temporary folder, removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return path_; }  // empty when it could not be made
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The unsigned 32-bit little-endian field at `at` (WAV sizes and rates).
uint32_t le32(const std::vector<uint8_t> &bytes, size_t at);
