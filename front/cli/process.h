/*
 * process.h - process-wide settings of the qelhost tool.
 */
#ifndef QEL_FRONT_CLI_PROCESS_H
#define QEL_FRONT_CLI_PROCESS_H

namespace front::cli {

/* Called first thing in main(), before any SQLite call: settings that only
 * the owner of the process may make.  May replace the process image with a
 * fresh start of the same program (see process.cpp); returns when it does not. */
void tuneProcess(char **argv);

/* Sets the environment variable `name` of this process (setenv, or
 * _putenv_s on Windows); false when it cannot. */
bool setEnvironment(const char *name, const char *value);

} // namespace front::cli

#endif
