/*
 * dynlib.h - loading a shared library and finding a name in it: dlopen and
 * dlsym on ELF systems, LoadLibrary and GetProcAddress on Windows.
 */
#ifndef HOSTDIAG_DYNLIB_H
#define HOSTDIAG_DYNLIB_H

#include <string>

namespace hostdiag::dynlib {

/* The file name suffix of a plug-in library on this system (".so", ".dll"). */
extern const char *const kSuffix;

/* Loads the library at `path` with every reference resolved now; null and
 * the system's reason in *error when it cannot. */
void *open(const std::string &path, std::string *error);

/* The address of the exported function `name`, or null. */
void *symbol(void *lib, const char *name);

void close(void *lib);

/* The full path of the library (or program) that holds this code, or ""
 * when the system cannot say. */
std::string ownPath();

} // namespace hostdiag::dynlib

#endif
