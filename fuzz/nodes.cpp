/*
 * Node names from the hub: any bytes as the name of an on-line node and in
 * the node lists, read back by the node topology (origin list, name split,
 * the node-list statement with its quoted name) of a module, and taken by
 * the data server's node-name rules (trailing blanks, the file name of a
 * node's database).  Queries end cleanly whatever the names; a node's file
 * name is made of safe characters only and gives back the name.
 *
 * Input lines:
 *   N|NAME           an on-line node of the product
 *   L|LIST|MEMBER    MEMBER belongs to node list LIST (RN01 and RN02 have
 *                    databases; other members are nodes the cluster lacks)
 *   M|MODULE         the module (a name or a number; default QELCFGML)
 *   F|COLUMN|VALUE   an equality filter on a text column
 */
#include "fixture.h"
#include "qelorigin.h"

namespace {

bool safeFileChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

/* A node name's file name holds only safe characters and %XX, and undoes
 * to the name. */
void checkFileName(const std::string &name)
{
    std::string normal;
    if (!dataserver::normalNodeName(name, &normal)) return;
    FUZZ_CHECK(!normal.empty() && normal.size() <= 32 && normal.find('\0') == std::string::npos, normal);
    std::string file = dataserver::nodeFileName(normal);
    FUZZ_CHECK(file.size() > 8 && file.compare(0, 5, "node-") == 0 && file.compare(file.size() - 3, 3, ".db") == 0,
               file);
    std::string back;
    for (size_t i = 5; i + 3 < file.size(); ++i) {
        if (file[i] == '%') {
            FUZZ_CHECK(i + 2 + 3 < file.size() && qelfuzz::hexDigit(file[i + 1]) >= 0 &&
                           qelfuzz::hexDigit(file[i + 2]) >= 0,
                       file);
            back += static_cast<char>(qelfuzz::hexDigit(file[i + 1]) * 16 + qelfuzz::hexDigit(file[i + 2]));
            i += 2;
        } else {
            FUZZ_CHECK(safeFileChar(file[i]), "unsafe character in " + file);
            back += file[i];
        }
    }
    FUZZ_CHECK(back == normal, "file name " + file + " does not give back the name");
}

/* The parts of a 32-character name stay within their fields. */
void checkSplit(const std::string &name)
{
    char text[qel::kNodeNameLen];
    std::memset(text, ' ', sizeof text);
    std::memcpy(text, name.data(), std::min(name.size(), sizeof text));
    qel::GroupNodeParts p = qel::splitGroupNode(text);
    FUZZ_CHECK(p.groupLen <= 8 && p.clusterLen <= 8, name);
    FUZZ_CHECK(!p.hasCluster || p.clusterLen >= 1, name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qelfuzz::Cluster &c = qelfuzz::Cluster::get();
    c.node("RN01", "");
    c.node("RN02", "");
    qelfuzz::resetState();
    std::string module = "QELCFGML";
    std::vector<subhost::Filter> filters;
    int rows = 0;
    std::string hub = "BEGIN;";
    for (const auto &f : qelfuzz::fields(data, size)) {
        if (f.size() == 2 && f[0] == "N" && rows < 32) {
            hub += c.onlineSql(f[1]);
            checkFileName(f[1]);
            checkSplit(f[1]);
            ++rows;
        } else if (f.size() == 3 && f[0] == "L" && rows < 32) {
            hub += c.memberSql(f[1], f[2]);
            checkFileName(f[2]);
            ++rows;
        } else if (f.size() == 2 && f[0] == "M") {
            module = qelfuzz::moduleOf(f[1]);
        } else if (f.size() == 3 && f[0] == "F" && filters.size() < 8) {
            filters.push_back(subhost::Filter::text(f[1], f[2]));
            checkSplit(f[2]);
        }
    }
    c.emptyHub();
    c.hub(hub + "COMMIT;");
    qelfuzz::runChecked(module, filters);
    return 0;
}
