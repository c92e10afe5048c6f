/*
 * ahead.h - answers asked ahead, as the request path uses them (ahead.cpp;
 * the public side is in dataserver.h).
 */
#ifndef DATASERVER_AHEAD_H
#define DATASERVER_AHEAD_H

#include "backend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dataserver {

/* One agent request's answer, read to its end. */
struct Answer {
    std::vector<std::string> names; /* the answer's column names */
    std::vector<std::string> rows;  /* each: every column's bytes, in order */
    uint64_t                 trips = 0; /* round trips it took */
};

/* The key of an answer: the database that answers (a file's path or a
 * server's connection string), the text as run, its parameter values. */
std::string answerKey(const std::string &where, const std::string &text, const std::vector<std::string> &params);
/* True while this thread records: it takes no injected fault. */
bool recordingAhead();
/* While this thread replays and an answer is kept for `key`: a connection
 * whose statements answer from it; else null. */
std::shared_ptr<Conn> answeredConnection(const std::string &key);
/* While this thread records: `stmt` wrapped so that its answer is kept for
 * `key` once read to its end (`tripsFrom`: this thread's round trips before
 * the request began); else `stmt` itself. */
std::unique_ptr<Stmt> recordAhead(std::unique_ptr<Stmt> stmt, const std::string &key,
                                  const std::vector<std::string> &names, const std::vector<const Column *> &cols,
                                  uint64_t tripsFrom);

} // namespace dataserver

#endif
