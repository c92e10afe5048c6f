/*
 * qelorigin.h - group node names and the selection of group nodes.
 *
 * A group node is named group:cluster:KIND, with KIND "SQGROUP" for a
 * shared-queue group and "DSGROUP" for a data-sharing group ("QSG1:CLU1:SQGROUP",
 * or "QSG1:SQGROUP" for a group in any cluster).  Queries name a group through
 * an ORIGINNODE filter of that form; splitGroupNode takes such a text apart the
 * way the hub's own names are split, and selectGroupNodes marks the origin
 * nodes that the node topology is to resolve for a query.
 */
#ifndef QELORIGIN_H
#define QELORIGIN_H

#include "qelfield.h"
#include "qelmutl.h"

#include <cstddef>
#include <cstring>

namespace qel {

/* Width of a node name (ORIGINNODE text, hub NODE value). */
inline constexpr size_t kNodeNameLen = 32;
/* Width of the kind word after the last colon: "SQGROUP", "DSGROUP". */
inline constexpr size_t kKindLen = 7;

/* The parts of a group node name.  `kind` holds the kind word only when the
 * name has a last colon followed, within the name, by 7 characters. */
struct GroupNodeParts {
    bool   hasKind;
    char   kind[kKindLen];
    char   group[8];      /* before the first colon, at most 8 characters */
    size_t groupLen;
    bool   hasCluster;    /* a second part of 1 to 8 characters */
    char   cluster[8];
    size_t clusterLen;
};

/*
 * Splits a 32-character node name text.  The last colon is looked for from
 * the end of the text; the kind word is the 7 characters after it and must
 * lie within the 32 characters (nothing after the text is read).  The group
 * is the text before the first colon among the first 9 characters, or the
 * first 8 characters when none of them is a colon; the cluster runs from the
 * character after that colon (the 11th when there is none) to the next
 * colon, and counts only with 1 to 8 characters.
 */
inline GroupNodeParts splitGroupNode(const char (&text)[kNodeNameLen])
{
    GroupNodeParts p{};
    size_t last = kNodeNameLen;
    for (size_t i = kNodeNameLen; i-- > 0;)
        if (text[i] == ':') {
            last = i;
            break;
        }
    if (last == kNodeNameLen || last + 1 + kKindLen > kNodeNameLen) return p;
    p.hasKind = true;
    std::memcpy(p.kind, text + last + 1, kKindLen);

    size_t first = 9;
    for (size_t i = 0; i < 9; ++i)
        if (text[i] == ':') {
            first = i;
            break;
        }
    p.groupLen = first < 8 ? first : 8;
    std::memcpy(p.group, text, p.groupLen);

    size_t start = first + 1;
    size_t end = kNodeNameLen;
    for (size_t i = start; i < kNodeNameLen; ++i)
        if (text[i] == ':') {
            end = i;
            break;
        }
    if (start < end && end - start <= 8) {
        p.hasCluster = true;
        p.clusterLen = end - start;
        std::memcpy(p.cluster, text + start, p.clusterLen);
    }
    return p;
}

/* True when the parts name a group of the given kind ("SQGROUP", "DSGROUP"). */
inline bool isGroupKind(const GroupNodeParts &p, const char *kind)
{
    return p.hasKind && std::memcmp(p.kind, kind, kKindLen) == 0;
}

/* What a query selects group nodes by.  Without a group name every group
 * node of an accepted type is selected; the cluster narrows only together
 * with a group name, and the type only together with both: a group kind
 * alone, or with a group name alone, selects both kinds of group node. */
struct GroupSelect {
    const char *types;      /* accepted origin types, 3 characters each: "SQG", "DSGSQG" */
    bool        byGroup;
    char        group[8];
    bool        byCluster;
    char        cluster[8];
    bool        byType;
    char        type[3];    /* origin type the group node must have */
};

inline bool acceptedType(const char *types, const char (&type)[3])
{
    for (const char *t = types; t[0]; t += 3)
        if (std::memcmp(t, type, 3) == 0) return true;
    return false;
}

/*
 * Sets every origin node's GetRealNode flag for buildNodeList2: host nodes
 * ("HOS", whose agents answer the queries) always, group nodes of an
 * accepted type when the selection allows them, nothing else.  Returns the
 * number of group nodes selected.
 */
inline int selectGroupNodes(const RsltAnchor *origins, const GroupSelect &s)
{
    int selected = 0;
    for (OrigNode &o : rsltRecords<OrigNode>(origins)) {
        o.getRealNode = std::memcmp(o.type, "HOS", 3) == 0 ? 1 : 0;
        if (!acceptedType(s.types, o.type)) continue;
        if (s.byGroup) {
            if (!sameField(o.idname, s.group)) continue;
            if (s.byCluster) {
                if (!sameField(o.cluster, s.cluster)) continue;
                if (s.byType && std::memcmp(o.type, s.type, 3) != 0) continue;
            }
        }
        o.getRealNode = 1;
        ++selected;
    }
    return selected;
}


} // namespace qel

#endif
