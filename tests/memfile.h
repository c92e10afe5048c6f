/*
 * memfile.h - a stdio stream whose bytes end up in a string, for tests of
 * code that writes to a FILE*: open_memstream where the C library has it,
 * otherwise a scratch file in binary mode that is read back and removed.
 */
#ifndef QEL_TEST_MEMFILE_H
#define QEL_TEST_MEMFILE_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace qeltest {

class MemFile {
  public:
    MemFile()
    {
#if defined(_WIN32)
        std::random_device rd;
        path_ = (std::filesystem::temp_directory_path() / ("qelmem" + std::to_string(rd()) + ".out")).string();
        file_ = std::fopen(path_.c_str(), "wb+");
#else
        file_ = open_memstream(&buf_, &len_);
#endif
    }
    ~MemFile()
    {
        if (file_) std::fclose(file_);
        std::free(buf_);
        if (!path_.empty()) std::remove(path_.c_str());
    }
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;

    /* The stream to write to; null when none could be opened. */
    FILE *get() const { return file_; }

    /* Everything written; closes the stream. */
    std::string text()
    {
        if (!file_) return "";
        std::string out;
#if defined(_WIN32)
        std::fflush(file_);
        std::rewind(file_);
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) out.append(chunk, n);
        std::fclose(file_);
#else
        std::fclose(file_);
        out.assign(buf_, len_);
#endif
        file_ = nullptr;
        return out;
    }

  private:
    FILE       *file_ = nullptr;
    char       *buf_ = nullptr;
    size_t      len_ = 0;
    std::string path_;
};

/* A stream that discards what is written to it. */
inline FILE *openNullSink()
{
#if defined(_WIN32)
    return std::fopen("NUL", "w");
#else
    return std::fopen("/dev/null", "w");
#endif
}

} // namespace qeltest

#endif
