// The allocation-failure sweep: an operation of the exported API run again
// and again over the same emulated host, the library's countdown failing a
// later allocation each time (orsa_dmalloc_fail_countdown), until a run no
// longer reaches the point armed. Each point is judged against a clean run
// of the same operation: the answer is a success that left what the clean
// run left, or the no-memory status (16) with the tree, the library's files
// and the open devices as they were; the library holds no block more after
// ORSA_exit than before ORSA_init; and the operation run again succeeds.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backend/orsa_gateway.h"
#include "emulated_host.h"
#include "schema/bootstrap.h"
#include "tree/hm_engine.h"
#include "tree/orsa_api.h"

namespace oom {

// What a client and the next start can see: every node of the tree (label
// path, kind, tag, cached value or link target), and the library's files.
struct State {
    std::vector<std::string> tree;
    std::map<std::string, std::string> files;
    // The persistent groups and links by their priority: their order is
    // what the state file keeps (a group made and taken down again leaves
    // a gap in the numbers, as a deleted one always does).
    std::vector<std::string> persistent;
};

// Properties whose cached value may differ between two clean runs (clocks,
// counters): their value is left out of the comparison, never their node.
using Volatile = std::set<std::string>;

inline std::string label_of(const HmNode *n)
{
    char label[HM_NAME_SIZE] = "";
    hm_node_label(n, label);
    return label;
}

inline std::string path_of(const HmNode *n)
{
    std::string path;
    while (n != nullptr && n != &ROOT && n->parent != n) {
        path = "/" + label_of(n) + path;
        n = n->parent;
    }
    return path.empty() ? "/" : path;
}

// A line per node under group, whose own path is path[0, len). The sweeps
// take a snapshot of the whole tree (thousands of nodes) several times at
// every point, so a line is printed in one go into a buffer, not made of
// string temporaries: in the sanitizer flavours, under the 32-bit
// emulator, the snapshots were most of a sweep's time.
inline void walk(const HmNode *group, char *path, size_t len, size_t cap, const Volatile &skip,
                 std::vector<std::string> *out, std::map<u32, std::string> *priorities)
{
    const HmGroup *g = HM_GROUP(group);
    char line[8192];
    for (const HmNode *c = g->first_child; c != nullptr && c != group; c = c->next) {
        char label[HM_NAME_SIZE] = "";
        hm_node_label(c, label);
        int n = snprintf(path + len, cap - len, "/%s", label);
        ASSERT_TRUE(n > 0 && len + n < cap) << "a path longer than " << cap << ": " << path;
        const size_t plen = len + n;
        int at = snprintf(line, sizeof line, "%s kind %u tag %u", path, c->kind, c->tag);
        const char *tail = "";
        std::string target;
        if (c->body == nullptr) {
            tail = " (no body)";
        } else if (c->kind == HM_KIND_PROPERTY) {
            if (skip.empty() || skip.count(path) == 0)
                at += snprintf(line + at, sizeof line - at, " = %.*s", HM_VALUE_SIZE, HM_PROPERTY(c)->value);
        } else if (c->kind == HM_KIND_LINK) {
            target = path_of(HM_LINK(c)->target);
            at += snprintf(line + at, sizeof line - at, " -> %s", target.c_str());
            if (HM_LINK(c)->persistency_priority != 0)
                (*priorities)[HM_LINK(c)->persistency_priority] = path;
        } else if (c->kind == HM_KIND_GROUP) {
            const HmGroup *cg = HM_GROUP(c);
            at += snprintf(line + at, sizeof line - at, " keys %u,%u%s",
                           cg->key_a != nullptr ? cg->key_a->tag : HM_TAG_NONE,
                           cg->key_b != nullptr ? cg->key_b->tag : HM_TAG_NONE,
                           cg->persistency_priority != 0 ? " persistent" : "");
            if (cg->persistency_priority != 0)
                (*priorities)[cg->persistency_priority] = path;
        }
        ASSERT_LT((size_t)at, sizeof line) << "a node's line longer than the buffer: " << path;
        out->emplace_back(line, (size_t)at);
        if (*tail != '\0')
            out->back().append(tail);
        else if (c->body != nullptr && c->kind == HM_KIND_GROUP)
            walk(c, path, plen, cap, skip, out, priorities);
        path[len] = '\0';
    }
}

// The regular files in dir (and, when deep, in its folders), by path, with
// their contents.
inline void read_files(const std::string &dir, bool deep, const std::set<std::string> &leave_out,
                       std::map<std::string, std::string> *out)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string p = dir + "/" + e->d_name;
        if (leave_out.count(p) != 0)
            continue;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (deep)
                read_files(p, deep, leave_out, out);
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(p, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            (*out)[p] = text.str();
        }
    }
    closedir(d);
}

// The library's own files: its folder but the log, and the files it keeps
// in /tmp (lock files; a folder there is the test root's, a checkout bound
// into it for one).
inline std::map<std::string, std::string> library_files()
{
    std::map<std::string, std::string> files;
    read_files("/scratch/ferrosul/orsa", true, {"/scratch/ferrosul/orsa/logs"}, &files);
    read_files("/tmp", false, {}, &files);
    return files;
}

inline State state_now(const Volatile &skip)
{
    State s;
    std::map<u32, std::string> priorities;
    if (orsa_hierarchy_count > 0 && ROOT.body != nullptr) {
        char path[4096] = "";
        walk(&ROOT, path, 0, sizeof path, skip, &s.tree, &priorities);
    }
    for (const auto &p : priorities)
        s.persistent.push_back(p.second);
    s.files = library_files();
    return s;
}

// The first differences between two states, for a failure message.
inline std::string diff(const State &want, const State &got)
{
    std::ostringstream o;
    // Nodes that differ in more than their tag first: a node missing moves
    // the tags of every node made after it.
    auto untagged = [](const std::vector<std::string> &tree) {
        std::set<std::string> out;
        for (const std::string &l : tree) {
            size_t at = l.find(" tag ");
            size_t end = l.find(' ', at + 5);
            out.insert(l.substr(0, at) + (end == std::string::npos ? "" : l.substr(end)));
        }
        return out;
    };
    std::set<std::string> a = untagged(want.tree), b = untagged(got.tree);
    if (a == b) {
        a = std::set<std::string>(want.tree.begin(), want.tree.end());
        b = std::set<std::string>(got.tree.begin(), got.tree.end());
    }
    int missing = 0, extra = 0;
    for (const std::string &l : a)
        if (b.count(l) == 0 && missing++ < 6)
            o << "\n  missing: " << l;
    for (const std::string &l : b)
        if (a.count(l) == 0 && extra++ < 6)
            o << "\n  extra:   " << l;
    if (missing + extra > 0)
        o << "\n  (" << missing << " nodes missing, " << extra << " extra)";
    else if (want.tree != got.tree)
        o << "\n  the same nodes in another order";
    for (const auto &f : want.files) {
        auto it = got.files.find(f.first);
        if (it == got.files.end())
            o << "\n  file gone: " << f.first;
        else if (it->second != f.second)
            o << "\n  file changed: " << f.first;
    }
    for (const auto &f : got.files)
        if (want.files.count(f.first) == 0)
            o << "\n  new file: " << f.first;
    if (want.persistent != got.persistent)
        o << "\n  the persistent nodes in another order";
    return o.str();
}

inline bool same(const State &a, const State &b)
{
    return a.tree == b.tree && a.files == b.files && a.persistent == b.persistent;
}

// The same but for the tags: a tree rebuilt whole (one marked for a
// rebuild) gives its nodes new tags.
inline bool same_but_tags(const State &a, const State &b)
{
    auto untagged = [](const std::vector<std::string> &tree) {
        std::vector<std::string> out;
        for (const std::string &l : tree) {
            size_t at = l.find(" tag ");
            size_t end = at == std::string::npos ? at : l.find(' ', at + 5);
            out.push_back(at == std::string::npos ? l
                                                  : l.substr(0, at) + (end == std::string::npos ? "" : l.substr(end)));
        }
        return out;
    };
    return untagged(a.tree) == untagged(b.tree) && a.files == b.files && a.persistent == b.persistent;
}

inline u32 tag_of(const std::string &path, u32 kind = HM_KIND_GROUP);

// A call that failed may have refreshed cached values on its way (a read
// of the adapter before the failure): got must be before but for property
// values that the adapter holds, which a read through the API answers now.
// Nodes, tags and files are before's. "" when so, else what is not.
inline std::string as_before_or_fresh(const State &before, const State &got)
{
    if (got.files != before.files || got.tree.size() != before.tree.size() || got.persistent != before.persistent)
        return diff(before, got);
    std::string out;
    for (size_t i = 0; i < got.tree.size(); ++i) {
        const std::string &l = got.tree[i];
        if (l == before.tree[i])
            continue;
        size_t kind = l.find(" kind "), tag = l.find(" tag "), eq = l.find(" = ");
        bool property = kind != std::string::npos && l.compare(kind, 8, " kind 2 ") == 0 && eq != std::string::npos;
        if (!property || before.tree[i].substr(0, eq) != l.substr(0, eq)) {
            out += "\n  changed: " + before.tree[i] + "\n  to:      " + l;
            continue;
        }
        std::string path = l.substr(0, kind);
        u32 ptag = (u32)strtoul(l.c_str() + tag + 5, nullptr, 10);
        u32 gtag = tag_of(path.substr(1, path.rfind('/') - 1));
        char value[HM_VALUE_SIZE] = "";
        u32 rc = ORSA_get_property_val(gtag, ptag, value, sizeof value);
        if (rc != 0 || l.substr(eq + 3) != value)
            out += "\n  changed: " + before.tree[i] + "\n  to:      " + l + "\n  a read answers " + std::to_string(rc) +
                   " \"" + value + "\"";
    }
    return out;
}

inline u32 last_code()
{
    u32 code = 0;
    char text[ORSA_STATUS_TEXT_SIZE] = "";
    ORSA_get_last_status(&code, text);
    return code;
}

// The tag of a node by its label path below ROOT ("Kalderstone0/PCI"), the
// last step of the kind given; HM_TAG_NONE when a step is missing.
inline u32 tag_of(const std::string &path, u32 kind)
{
    u32 tag = 0;
    size_t start = 0;
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        bool last = slash == std::string::npos;
        std::string part = path.substr(start, last ? std::string::npos : slash - start);
        if (ORSA_get_node_tag(tag, part.c_str(), &tag, last ? kind : (u32)HM_KIND_GROUP) != 0)
            return HM_TAG_NONE;
        if (last)
            break;
        start = slash + 1;
    }
    return tag;
}

// The sweep of one operation: the numbers the closing note reports.
struct Figures {
    int points = 0; // allocations the operation makes (the points there are)
    int tried = 0;  // points the sweep armed (every stride-th)
    int sound = 0;  // of those, the points that passed every check
    int marked = 0; // of those, the points that left the tree marked for a rebuild
};

inline std::ostream &operator<<(std::ostream &o, const Figures &f)
{
    return o << f.points << " points, " << f.tried << " tried, " << f.sound << " sound, " << f.marked
             << " marked for a rebuild";
}

// The rebuild the next call makes of a tree marked for one: any entry
// point runs it first. Whether the tree is unmarked afterwards.
inline bool rebuild_if_marked()
{
    if (orsa_hierarchy_stale == 0)
        return true;
    u32 tag = 0;
    ORSA_get_node_tag(0, "Kalderstone0", &tag, HM_KIND_GROUP);
    return orsa_hierarchy_stale == 0;
}

} // namespace oom

// The emulated host of every sweep: a KS3 (two NIC and two iSCSI functions)
// and a Veskarn (two NIC functions), each point on a host fresh from the
// factory and the library's files as the first clean start left them.
class OomSweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *in_root = getenv("TAMSIL_IN_TESTROOT");
        ASSERT_TRUE(in_root != nullptr && strcmp(in_root, "1") == 0) << "run through run-in-testroot";
        orsa_dmalloc_fail_countdown = -1;
        blocks_ = orsa_counter;
        fresh_host();
        // The first start writes the library's files (liborsa.conf, the
        // initiator login options); every point starts from them.
        ASSERT_EQ(ORSA_init(), 0u);
        ASSERT_EQ(ORSA_exit(), 0u);
        files_ = oom::library_files();
    }
    void TearDown() override
    {
        orsa_dmalloc_fail_countdown = -1;
        orsa_dmalloc_fail_persistent = 0;
        while (orsa_client_count > 0)
            ORSA_exit();
        chardev::install(nullptr);
        host_.reset();
    }

    // The adapters as they left the factory, and the library's files as the
    // first start wrote them.
    void fresh_host()
    {
        chardev::install(nullptr);
        host_ = std::make_unique<chardev::EmulatedHost>(chardev::defaultHost());
        ASSERT_TRUE(host_->writeHostFiles());
        chardev::install(host_.get());
        if (files_.empty())
            return;
        std::map<std::string, std::string> now = oom::library_files();
        for (const auto &f : now)
            if (files_.count(f.first) == 0)
                unlink(f.first.c_str());
        for (const auto &f : files_) {
            auto it = now.find(f.first);
            if (it != now.end() && it->second == f.second)
                continue;
            std::ofstream out(f.first, std::ios::binary | std::ios::trunc);
            out << f.second;
        }
    }

    // Runs fn with the countdown armed at point k (persistent: that
    // allocation and every later one of the run fail); whether the run
    // reached it.
    static bool armed(i32 k, const std::function<void()> &fn, bool persistent = false)
    {
        const u32 failures = orsa_dmalloc_failures;
        orsa_dmalloc_fail_persistent = persistent ? 1 : 0;
        orsa_dmalloc_fail_countdown = k;
        fn();
        orsa_dmalloc_fail_countdown = -1;
        orsa_dmalloc_fail_persistent = 0;
        return orsa_dmalloc_failures != failures;
    }

    std::unique_ptr<chardev::EmulatedHost> host_;
    std::map<std::string, std::string> files_;
    i32 blocks_ = 0;
};
