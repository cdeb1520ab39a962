// Test support for the message and language services: a temporary working
// directory per test (so VARIDU.CFG, message files and CATASTRO.TXT never land
// in the source tree), file helpers, the catastrophe log, little-endian byte
// builders for hand-made message files, and the message compiler run as a child.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace msg_test {

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string catastrophe_log() { return read_file("CATASTRO.TXT"); }

inline void put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

inline void put16(std::string& out, uint32_t value) {
    for (int i = 0; i < 2; ++i) out += static_cast<char>(value >> (8 * i));
}

// The 16-byte trailer that ends a message file.
inline std::string trailer(uint32_t list, uint32_t lengths, uint32_t pointers, int16_t languages,
                           int16_t messages) {
    std::string out;
    put32(out, list);
    put32(out, lengths);
    put32(out, pointers);
    put16(out, static_cast<uint16_t>(languages));
    put16(out, static_cast<uint16_t>(messages));
    return out;
}

// Runs build/bin/msgc on `source_text`; returns its exit status, stderr in *errors.
inline int run_msgc(const std::string& source_text, const std::string& output,
                    std::string* errors = nullptr) {
    write_file("source.msg", source_text);
    std::string command = std::string(CORVANE_BIN_DIR) + "/msgc source.msg '" + output +
                          "' 2>msgc_errors.txt";
    int status = std::system(command.c_str());
    if (errors != nullptr) *errors = read_file("msgc_errors.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test works in a fresh temporary directory, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("msg_") + info->test_suite_name() + "_" + info->name() + "_" +
                std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    std::filesystem::path dir_;
    std::filesystem::path previous_;
};

} // namespace msg_test
