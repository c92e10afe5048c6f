/*
 * ahead.cpp - answers asked ahead (dataserver.h: AnswersAhead): the agents'
 * answers that worker threads read side by side and keep, and the requests
 * of the one plug-in call that are answered from them.  It may call the
 * back-end interface (backend.h), the request log's switch and the trace.
 *
 * A kept answer is the rows of one agent request as the back end put them
 * into the described buffers (every column, integers as 32-bit values,
 * characters blank padded to their width), keyed by the database that
 * answered, the statement text as run and its parameter values.  The
 * recording wraps the request's statement: each row is copied as it is
 * stepped to, and the answer is kept once the statement ends without a
 * failure.  The replay hands a request a statement over the kept rows on a
 * connection of its own that no database stands behind.
 */
#include "ahead.h"

#include "backend.h"
#include "dsinternal.h"
#include "hostdiag.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace dataserver {

class AnswersAhead {
  public:
    explicit AnswersAhead(size_t budget) : budget_(budget) {}

    std::shared_ptr<const Answer> find(const std::string &key)
    {
        std::lock_guard<std::mutex> lock(m_);
        auto it = kept_.find(key);
        return it == kept_.end() ? nullptr : it->second;
    }
    void keep(const std::string &key, std::shared_ptr<const Answer> a)
    {
        size_t bytes = key.size() + sizeof(Answer);
        for (const std::string &r : a->rows)
            bytes += r.size() + sizeof r;
        std::lock_guard<std::mutex> lock(m_);
        if (bytes > budget_ - std::min(budget_, used_))
            return; /* beyond the budget: that request asks its database */
        if (kept_.emplace(key, std::move(a)).second)
            used_ += bytes;
    }
    size_t kept()
    {
        std::lock_guard<std::mutex> lock(m_);
        return kept_.size();
    }

  private:
    std::mutex m_;
    size_t     budget_;
    size_t     used_ = 0;
    std::unordered_map<std::string, std::shared_ptr<const Answer>> kept_;
};

namespace {

/* Plain pointers only: a thread's thread_local variables must need no
 * destructor (MinGW-w64's emulated TLS frees them before those run). */
thread_local AnswersAhead *t_recording = nullptr;
thread_local AnswersAhead *t_replaying = nullptr;

std::atomic<uint64_t> g_answeredAhead{0};

/* Bytes a column takes in a kept row: what copyRow writes for it. */
size_t cellBytes(const Column &c)
{
    return c.type == 'I' ? sizeof(int32_t) : static_cast<size_t>(c.width);
}

/* Wraps a request's statement while its thread records: the rows it steps
 * to are copied, and kept as the answer once the statement ends well. */
class RecordingStmt : public Stmt {
  public:
    RecordingStmt(std::unique_ptr<Stmt> inner, AnswersAhead *to, std::string key, std::vector<std::string> names,
                  std::vector<const Column *> cols, uint64_t tripsFrom)
        : inner_(std::move(inner)), to_(to), key_(std::move(key)), cols_(std::move(cols)), tripsFrom_(tripsFrom)
    {
        answer_ = std::make_shared<Answer>();
        answer_->names = std::move(names);
        for (const Column *c : cols_)
            rowBytes_ += cellBytes(*c);
    }
    void reset() override
    {
        inner_->reset();
        if (kept_)
            return; /* the kept answer is read by others now: it stays as it is */
        answer_->rows.clear();
        spoiled_ = false;
    }
    bool bind(const std::vector<std::string> &values, std::string *why) override
    {
        return inner_->bind(values, why);
    }
    int step(std::string *why) override
    {
        int rc = inner_->step(why);
        if (spoiled_)
            return rc;
        if (rc == 1) {
            spoiled_ = !copyCurrent();
        } else if (rc == 0) {
            /* The answer is complete: kept once, the first time it ends. */
            answer_->trips = roundTrips() - tripsFrom_;
            to_->keep(key_, answer_);
            kept_ = spoiled_ = true;
        } else {
            spoiled_ = true;
        }
        return rc;
    }
    bool putRow(HxSqlVar *v, int n, const std::vector<const Column *> &cols, std::string *why) override
    {
        return inner_->putRow(v, n, cols, why);
    }

  private:
    bool copyCurrent()
    {
        std::string row(rowBytes_, ' ');
        std::vector<HxSqlVar> vars(cols_.size());
        size_t off = 0;
        for (size_t i = 0; i < cols_.size(); ++i) {
            vars[i].data = row.data() + off;
            off += cellBytes(*cols_[i]);
        }
        std::string why;
        if (!inner_->putRow(vars.data(), static_cast<int>(vars.size()), cols_, &why))
            return false; /* the fetch fails on it; nothing is kept */
        answer_->rows.push_back(std::move(row));
        return true;
    }

    std::unique_ptr<Stmt>       inner_;
    AnswersAhead               *to_;
    std::string                 key_;
    std::vector<const Column *> cols_;
    uint64_t                    tripsFrom_;
    size_t                      rowBytes_ = 0;
    std::shared_ptr<Answer>     answer_;
    bool                        spoiled_ = false; /* failed, or kept already: nothing more is copied */
    bool                        kept_ = false;
};

/* A statement over a kept answer. */
class AnsweredStmt : public Stmt {
  public:
    explicit AnsweredStmt(std::shared_ptr<const Answer> a) : answer_(std::move(a)) {}
    void reset() override { next_ = 0; }
    bool bind(const std::vector<std::string> &, std::string *) override { return true; }
    int step(std::string *) override
    {
        if (!tripsGiven_) {
            /* The round trips the answer took count for the request it
             * answers, once. */
            roundTrips() += answer_->trips;
            tripsGiven_ = true;
        }
        if (next_ >= answer_->rows.size())
            return 0;
        current_ = &answer_->rows[next_++];
        return 1;
    }
    bool putRow(HxSqlVar *v, int n, const std::vector<const Column *> &cols, std::string *why) override
    {
        if (!current_) {
            *why = "no current row";
            return false;
        }
        size_t off = 0;
        for (int i = 0; i < n && static_cast<size_t>(i) < cols.size(); ++i) {
            const size_t bytes = cellBytes(*cols[static_cast<size_t>(i)]);
            if (off + bytes > current_->size()) {
                *why = "the kept answer has fewer columns than described";
                return false;
            }
            std::memcpy(v[i].data, current_->data() + off, bytes);
            off += bytes;
        }
        return true;
    }

  private:
    std::shared_ptr<const Answer> answer_;
    size_t                        next_ = 0;
    const std::string            *current_ = nullptr;
    bool                          tripsGiven_ = false;
};

class AnsweredConn : public Conn {
  public:
    explicit AnsweredConn(std::shared_ptr<const Answer> a) : answer_(std::move(a)) {}
    std::unique_ptr<Stmt> prepare(const std::string &, std::vector<std::string> *names, Failure *) override
    {
        if (names)
            *names = answer_->names;
        return std::make_unique<AnsweredStmt>(answer_);
    }

  private:
    std::shared_ptr<const Answer> answer_;
};

} // namespace

std::string answerKey(const std::string &where, const std::string &text, const std::vector<std::string> &params)
{
    std::string key = where;
    key += '\0';
    key += text;
    for (const std::string &p : params) {
        key += '\0';
        key += std::to_string(p.size());
        key += ':';
        key += p;
    }
    return key;
}

bool recordingAhead()
{
    return t_recording != nullptr;
}

std::shared_ptr<Conn> answeredConnection(const std::string &key)
{
    if (!t_replaying)
        return nullptr;
    std::shared_ptr<const Answer> a = t_replaying->find(key);
    if (!a)
        return nullptr;
    g_answeredAhead.fetch_add(1, std::memory_order_relaxed);
    auto c = std::make_shared<AnsweredConn>(a);
    c->who = "an answer asked ahead";
    return c;
}

std::unique_ptr<Stmt> recordAhead(std::unique_ptr<Stmt> stmt, const std::string &key,
                                  const std::vector<std::string> &names, const std::vector<const Column *> &cols,
                                  uint64_t tripsFrom)
{
    if (!t_recording || !stmt)
        return stmt;
    return std::make_unique<RecordingStmt>(std::move(stmt), t_recording, key, names, cols, tripsFrom);
}

Ahead newAnswersAhead(size_t byteBudget)
{
    return std::make_shared<AnswersAhead>(byteBudget);
}

size_t answersKept(const Ahead &a)
{
    return a ? a->kept() : 0;
}

AheadRecording::AheadRecording(Ahead a) : ahead_(std::move(a)), previous_(t_recording)
{
    t_recording = ahead_.get();
    logThisThread(false);
    hostdiag::trace::muteThisThread(true);
}

AheadRecording::~AheadRecording()
{
    t_recording = previous_;
    if (!previous_) {
        logThisThread(true);
        hostdiag::trace::muteThisThread(false);
    }
}

AheadReplay::AheadReplay(Ahead a) : ahead_(std::move(a)), previous_(t_replaying)
{
    t_replaying = ahead_.get();
}

AheadReplay::~AheadReplay()
{
    t_replaying = previous_;
}

uint64_t requestsAnsweredAhead()
{
    return g_answeredAhead.load(std::memory_order_relaxed);
}

} // namespace dataserver
