/*
 * shell.h - the interactive SQL shell of qelhost and its script mode.
 *
 * Interactive (standard input and output are terminals): line editing,
 * history kept across sessions and completion of table and column names
 * through the line-editing library when the build has one, plain line input
 * otherwise.  Ctrl-C interrupts the running statement and returns to the
 * prompt, or drops the line (and the unfinished statement) being typed and
 * stays; only a Ctrl-C at an empty prompt right after another one there,
 * with nothing typed between, leaves, as do Ctrl-D and .quit.
 *
 * Script mode (a file, or standard input that is no terminal): the same
 * statements and dot-commands, stopping at the first error, which names the
 * line where the failing statement starts.
 */
#ifndef QEL_FRONT_CLI_SHELL_H
#define QEL_FRONT_CLI_SHELL_H

#include "output.h"

#include <string>

struct sqlite3;

namespace front::cli {

struct ShellOptions {
    sql::Format      format = sql::Format::Table;
    bool        requests = false;   /* the request summary after each statement */
    std::string banner;             /* the first line of an interactive session */
    std::string historyFile;        /* "" : no history kept */
};

/* The interactive shell on standard input, or script mode when standard
 * input is no terminal.  Returns the exit status: 0, or 1 after an error in
 * script mode (interactively errors are reported and the session goes on). */
int runShell(sqlite3 *db, const ShellOptions &options);

/* Script mode on a file ("-": standard input).  0, or 1 at the first error. */
int runScript(sqlite3 *db, const std::string &path, const ShellOptions &options);

/* True when this build has a line-editing library. */
bool hasLineEditing();

} // namespace front::cli

#endif
