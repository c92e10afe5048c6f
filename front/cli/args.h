/*
 * args.h - qelhost's command line: what a run asked for, parsed and checked
 * before any command starts.
 *
 * parse() applies at once what is process-wide (--plugins, --trace,
 * --trace-file, --max-parallel, --max-connections-per-server) and keeps the
 * rest in Args for the command.
 */
#ifndef QEL_FRONT_CLI_ARGS_H
#define QEL_FRONT_CLI_ARGS_H

#include "output.h"

#include <map>
#include <string>
#include <vector>

namespace front::cli {

struct Args {
    std::string              command;
    std::vector<std::string> positional;
    sql::Format              format = sql::Format::Table;
    bool                     strict = false;
    bool                     requests = false;
    std::string              file;
    bool                     help = false;
    std::vector<std::string> traces;
    std::map<std::string, int> knobs;
    int                      port = -1; /* serve: -1 the default */
    int                      maxAge = -1; /* serve --max-age: -1 the default */
    std::string              bind;
    std::string              webConfig; /* serve --web-config FILE */
    std::string              auditLog;  /* serve --audit-log FILE */
    bool                     insecure = false;
    std::string              output;      /* metrics --output FILE */
    std::string              postgres;    /* demo --postgres HUB */
    std::vector<std::string> nodeServers; /* demo --node-server NODE=CONNINFO */
};

/* Parses the command line after the program's name; 0, or the usage status
 * (2) after saying what is wrong. */
int parse(const std::vector<std::string> &argv, Args *a);

/* The usage on stderr after `why` (when given); returns 2. */
int usage(const std::string &why = "");

/* COMMAND --help: its synopsis, help and the options (the whole usage for
 * an unknown or empty command) on stdout; returns 0. */
int help(const std::string &command);

bool isCommand(const std::string &name);

/* A decimal integer from lo to hi, the whole of s. */
bool parseInt(const std::string &s, long long lo, long long hi, int *out);

} // namespace front::cli

#endif
