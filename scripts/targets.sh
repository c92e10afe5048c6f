# The build targets of the test suite, one CMake preset each; sourced by
# scripts/test.sh and scripts/package.sh (which releases the plug-ins of every
# cross target of the default run).
#
#   ALL_TARGETS       the default run, in this order
#   BY_NAME_TARGETS   run only when named
ALL_TARGETS=(native asan tsan i386 sparc sparc64 win32 win64)
BY_NAME_TARGETS=(s390x)
