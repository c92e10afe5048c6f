/*
 * test_misaligned.cpp - the SPARC targets' reason to be: a misaligned load
 * ends the program with SIGBUS, as on the hardware. Built on those targets
 * only. If an emulator or a compiler flag ever stopped trapping, every other
 * test would still pass and no longer prove anything about alignment; this
 * one fails instead.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* One 4-byte load one byte past an 8-byte boundary. The offset is read at
 * run time: a compiler that sees the misalignment loads byte by byte on a
 * strict-alignment target (GCC does), and the load would not trap. */
volatile std::size_t g_offset = 1;

[[noreturn]] void loadMisaligned()
{
    alignas(8) unsigned char bytes[16];
    std::memset(bytes, 0x5a, sizeof bytes);
    auto *word = reinterpret_cast<volatile std::uint32_t *>(bytes + g_offset);
    std::uint32_t v = *word;
    _exit(v == 0x5a5a5a5au ? 0 : 3);
}

std::string describe(int status)
{
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

TEST(Alignment, MisalignedLoadEndsWithSigbus)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork: " << std::strerror(errno);
    if (pid == 0) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);   /* no core file from the expected trap */
        loadMisaligned();
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid) << "waitpid: " << std::strerror(errno);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS)
        << "a misaligned 4-byte load " << describe(status)
        << " instead of ending with SIGBUS: the misaligned-access trap is off, and this target no longer "
           "checks alignment";
}

} // namespace
