/*
 * The result table: walking order, blocks, trace lines and allocation failures.
 */
#include "qelmutl.h"
#include "testutil.h"

#include <vector>

using namespace qel;
using qeltest::countText;

namespace {

// The members take nine bytes, which int32_t alignment pads to 12, so the size is not a multiple
// of an 8-byte pointer.
struct Rec {
    int32_t n;
    char    text[5];
};

class Rslt : public qeltest::HostTest {};

// Copies each n in iteration order, so a test can compare the whole walk with a literal vector.
std::vector<int> walk(RsltHeader *t)
{
    std::vector<int> out;
    for (Rec &r : rsltRecords<Rec>(&t->anchor)) out.push_back(r.n);
    return out;
}

TEST_F(Rslt, NewTableWalksEmptyAndLinksNewestFirst)
{
    RsltHeader *t = nullptr;
    ASSERT_EQ(rsltInit<Rec>(&t, 50), 0);
    // In an empty table the ring leads straight to the end marker, so a walk stops before it reads
    // a record.
    EXPECT_EQ(t->anchor.ring.next, t->anchor.end);
    EXPECT_TRUE(walk(t).empty());
    for (int n : {1, 2, 3}) rsltAdd<Rec>(t)->n = n;
    EXPECT_EQ(walk(t), (std::vector<int>{3, 2, 1}));
    /* The ring runs both ways: anchor.prev is the element linked first. */
    EXPECT_EQ(rsltRec<Rec>(t->anchor.ring.prev)->n, 1);
    EXPECT_EQ(t->totalElements, 3);
    EXPECT_EQ(t->totalBlocks, 1);
    EXPECT_EQ(RSLTdestroy(&t), 0);
    EXPECT_EQ(t, nullptr);
}

TEST_F(Rslt, ElementsArePointerAlignedAndCarvedFromBlocks)
{
    RsltHeader *t = nullptr;
    // With 8-byte pointers this asks for 21 bytes, which must be rounded up to pass the modulo
    // check below. A block then holds three elements plus one pointer's worth of bytes.
    ASSERT_EQ(RSLTinit(&t, static_cast<int32_t>(2 * sizeof(void *) + 5), 3), 0);
    EXPECT_EQ(t->elemSize % static_cast<int32_t>(sizeof(void *)), 0);
    EXPECT_EQ(t->blockSize, t->elemSize * 3 + static_cast<int32_t>(sizeof(void *)));
    std::vector<char *> elems;
    // Seven elements at three per block fill two blocks and start a third, hence the three blocks
    // expected below.
    for (int i = 0; i < 7; ++i) {
        void *e = nullptr;
        ASSERT_EQ(RSLTget(t, &e), 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(void *), 0u) << "element " << i;
        // Filling happens before the next get, so links kept inside the caller's bytes would be
        // destroyed and upset later calls.
        std::memset(e, 0x5A, static_cast<size_t>(t->elemSize)); /* the owner may fill every byte */
        elems.push_back(static_cast<char *>(e));
    }
    EXPECT_EQ(t->totalBlocks, 3);
    // Only neighbours within one block have a fixed distance; elems[3] already comes from another
    // block.
    EXPECT_EQ(elems[1] - elems[0], t->elemSize);
    EXPECT_EQ(RSLTdestroy(&t), 0);
}

TEST_F(Rslt, PrimaryCountOneAllocatesABlockPerElementAndTracesNumberOne)
{
    subhost::trace::setDefault(TRK_DETAIL);
    RsltHeader *t = nullptr;
    ASSERT_EQ(rsltInit<Rec>(&t, 1), 0);
    for (int i = 0; i < 3; ++i) ASSERT_NE(rsltAdd<Rec>(t), nullptr);
    EXPECT_EQ(t->totalBlocks, 3);
    int numbered = 0;
    // Numbering restarts with each block, so three one-element blocks trace number 1 three times,
    // not 1, 2, 3.
    for (const std::string &s : subhost::trace::texts())
        if (s.rfind("RSLT Element ", 0) == 0) {
            ++numbered;
            EXPECT_EQ(s.rfind("RSLT Element 1 at ", 0), 0u) << s;
        }
    EXPECT_EQ(numbered, 3);
    EXPECT_EQ(RSLTdestroy(&t), 0);
    EXPECT_EQ(countText("RSLTDestroy done..."), 1);
    EXPECT_EQ(countText("     Total Blocks:   3"), 1);
}

TEST_F(Rslt, DestroyRefusesAForeignHeaderWhateverTheLevel)
{
    RsltHeader *t = nullptr;
    ASSERT_EQ(rsltInit<Rec>(&t, 4), 0);
    // A refused destroy must leave the caller's handle as it was, and this copy proves it.
    RsltHeader *keep = t;
    t->eye[0] = 'X';
    EXPECT_EQ(RSLTdestroy(&t), 1);
    EXPECT_EQ(t, keep);
    EXPECT_EQ(countText("QELUTL09E RSLT DESTROY FAILED VERIFY"), 1);
    // Restoring the eye-catcher lets the second destroy pass verification and release the table.
    t->eye[0] = 'Q';
    EXPECT_EQ(RSLTdestroy(&t), 0);
}

TEST_F(Rslt, AllocationFailures)
{
    struct Case {
        const char *name;
        int         level;
        bool        messageExpected;
    };
    // Return codes are the same in both passes; only the message count depends on the level.
    for (Case c : {Case{"error tracing on", TRK_ERROR, true}, Case{"tracing off", 0, false}}) {
        SCOPED_TRACE(c.name);
        subhost::trace::reset(c.level);
        subhost::trace::clear();

        /* The header. */
        RsltHeader *t = reinterpret_cast<RsltHeader *>(0x1);
        subhost::heap::failAt(1);
        EXPECT_EQ(rsltInit<Rec>(&t, 2), 3);
        EXPECT_EQ(t, reinterpret_cast<RsltHeader *>(0x1)) << "handle untouched";
        EXPECT_EQ(countText("QELUTL07E RSLT TABLE ALLOCATION FAILED"), c.messageExpected ? 1 : 0);

        /* A block: the table stays usable and the next get allocates again. */
        subhost::heap::clear();
        ASSERT_EQ(rsltInit<Rec>(&t, 2), 0);
        // Armed after init, so the header already exists and the first allocation to fail is the
        // block.
        subhost::heap::failAt(1);
        void *e = reinterpret_cast<void *>(0x2);
        EXPECT_EQ(RSLTget(t, &e), 2);
        EXPECT_EQ(e, reinterpret_cast<void *>(0x2));
        // The count covers attempts: one after this failure, two after the retry, though only one
        // block was obtained.
        EXPECT_EQ(t->totalBlocks, 1) << "counted also when the allocation fails";
        EXPECT_EQ(countText("QELUTL08E RSLT BLOCK ALLOCATION FAILED"), c.messageExpected ? 1 : 0);
        EXPECT_NE(rsltAdd<Rec>(t), nullptr);
        EXPECT_EQ(t->totalBlocks, 2);
        EXPECT_EQ(t->totalElements, 1);
        EXPECT_EQ(RSLTdestroy(&t), 0);
        subhost::heap::clear();
    }
}

} // namespace
