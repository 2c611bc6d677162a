// An iSCSI subtree made by the schema's own builders, as start-up and the
// target actions make it, without adapters: Kalderstone0 with
// iSCSIPhysicalHBA0 and iSCSIPhysicalHBA1, each with LogicalHBA0; targets and
// send-target portals made on demand. The initiator name and alias are the
// adapter's, read through the network code; here they are plain cached
// values. The data folder starts empty for every case and is left empty.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backend/orsa_propertyutil.h"
#include "iscsi/iscsi_persist.h"
#include "schema/bootstrap.h"
#include "schema/builders.h"
#include "tree/hm_engine.h"
#include "tree/hm_lookup.h"
#include "tree/orsa_api.h"

// The whole file is read in binary mode, so the tests compare its bytes exactly; an absent file
// reads as an empty string.
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the library reads it; any earlier content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

inline bool file_exists(const std::string &path)
{
    // F_OK asks only whether the path exists; it does not check whether the file can be read or
    // written.
    return access(path.c_str(), F_OK) == 0;
}

// Joins fields with ",".
// A file's text from its lines, each ended by a newline.
inline std::string lines(const std::vector<std::string> &ls)
{
    // Every line, including the last, gets its newline: {"a","b"} gives "a\nb\n", and an empty
    // list gives "".
    std::string s;
    for (const std::string &l : ls)
        s += l + "\n";
    return s;
}

inline std::string join(const std::vector<std::string> &fields)
{
    std::string s;
    // The comma goes before every field except the first, so empty fields keep their places:
    // {"a","","c"} gives "a,,c".
    for (size_t i = 0; i < fields.size(); i++)
        s += (i ? "," : "") + fields[i];
    return s;
}

// A savetgt.txt line: key, name, IP, port, qualifier, options as given.
inline std::string tgt_line(const std::string &key, const std::string &name, const std::string &ip,
                            const std::string &port, const std::string &qualifier = "",
                            const std::string &header_digest = "None", const std::string &persistent = "True",
                            const std::string &type = "Static")
{
    // Twenty fields. The sixth is the initiator name cached in SetUp, the ninth is the header
    // digest, the sixteenth is the target type and the last is the persistent flag.
    return join({key, name, ip, port, qualifier, "iqn.init", "Yes", "Yes", header_digest, "None", "None", "", "",
                 "", "", type, "Prohibited", "Prohibited", "Prohibited", persistent});
}

inline std::string stp_line(const std::string &key, const std::string &ip, const std::string &port,
                            const std::string &header_digest = "None")
{
    // Sixteen fields. The seventh is the header digest and the fifteenth is the header level,
    // which the send-target test looks for after its set.
    return join({key, ip, port, "02:00:00:00:00:01", "Yes", "Yes", header_digest, "None", "None", "", "", "", "",
                 "Prohibited", "Prohibited", "Prohibited"});
}

inline std::string logopts_line(const std::string &key, const std::string &header_digest = "None",
                                const std::string &header_param = "Prohibited")
{
    // Thirteen fields, in the same order as loginopts_test's options_line. The fourth is the
    // header digest and the twelfth is the header level.
    return join({key, "Yes", "Yes", header_digest, "None", "None", "", "", "", "", "Prohibited", header_param,
                 "Prohibited"});
}

// These are the first fields of the file lines that belong to the logical HBA under each physical
// HBA built in SetUp, in order of creation.
constexpr const char *kKey0 = "Kalderstone0,iSCSIPhysicalHBA0,LogicalHBA0";
constexpr const char *kKey1 = "Kalderstone0,iSCSIPhysicalHBA1,LogicalHBA0";

class IscsiTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scratch folder is removed and made again before ORSA_init, so no file left by an
        // earlier case can be read.
        ASSERT_EQ(system("rm -rf /scratch/ferrosul && mkdir -p /scratch/ferrosul/orsa"), 0);
        ASSERT_EQ(ORSA_init(), 0u);
        ks_ = initialize_Kalderstone(&ROOT, nullptr, nullptr, nullptr);
        ASSERT_NE(ks_, nullptr);
        // Two physical HBAs with one logical HBA each. lhba_[0] matches kKey0 and lhba_[1] matches
        // kKey1.
        for (int i = 0; i < 2; i++) {
            phba_[i] = initialize_iSCSIPhysicalHBA(ks_, nullptr, nullptr, nullptr);
            ASSERT_NE(phba_[i], nullptr);
            lhba_[i] = initialize_LogicalHBA(phba_[i], nullptr, nullptr, nullptr);
            ASSERT_NE(lhba_[i], nullptr);
            HmNode *names = internal_get_node(lhba_[i], "InitiatoriSCSIName", HM_KIND_GROUP);
            ASSERT_NE(names, nullptr);
            // handle_internal_property is installed before the two sets below, so they store plain
            // values and the initiator name equals the "iqn.init" field that tgt_line writes.
            for (const char *p : {"InitiatoriSCSIName", "InitiatorAlias"})
                HM_PROPERTY(internal_get_node(names, p, HM_KIND_PROPERTY))->handler = handle_internal_property;
            ASSERT_EQ(set_prop_val(names, "InitiatoriSCSIName", "%s", "iqn.init"), 0u);
            ASSERT_EQ(set_prop_val(names, "InitiatorAlias", "%s", "alias0"), 0u);
        }
    }

    void TearDown() override
    {
        // The library is shut down before its folder is removed.
        ORSA_exit();
        EXPECT_EQ(system("rm -rf /scratch/ferrosul"), 0);
    }

    // A target with one portal per (ip, port) given.
    HmNode *Target(HmNode *lhba, const char *name, const std::vector<std::pair<std::string, std::string>> &portals)
    {
        // EXPECT is used instead of ASSERT because this helper returns a value; a null target
        // stops the helper before any portal is made.
        HmNode *t = initialize_Target(lhba, nullptr, nullptr, nullptr);
        EXPECT_NE(t, nullptr);
        if (t == nullptr)
            return nullptr;
        EXPECT_EQ(set_prop_val(t, "TargetISCSIName", "%s", name), 0u);
        for (const auto &p : portals) {
            HmNode *portal = initialize_TargetPortal(t, nullptr, nullptr, nullptr);
            EXPECT_NE(portal, nullptr);
            set_prop_val(portal, "TargetIPAddress", "%s", p.first.c_str());
            set_prop_val(portal, "TargetPortNumber", "%s", p.second.c_str());
        }
        return t;
    }

    HmNode *Stp(HmNode *lhba, const char *ip, const char *port)
    {
        // Send-target portals are children of the logical HBA's Discovery group; if that group is
        // missing, the result is null and the expectation fails.
        HmNode *disc = internal_get_node(lhba, "Discovery", HM_KIND_GROUP);
        HmNode *stp = disc != nullptr ? initialize_SendTargetPortal(disc, nullptr, nullptr, nullptr) : nullptr;
        EXPECT_NE(stp, nullptr);
        if (stp != nullptr) {
            set_prop_val(stp, "IPAddress", "%s", ip);
            set_prop_val(stp, "PortNumber", "%s", port);
        }
        return stp;
    }

    static HmNode *G(HmNode *g, const char *name) { return internal_get_node(g, name, HM_KIND_GROUP); }
    static HmNode *Options(HmNode *owner, const char *name) { return G(owner, name); }
    // This returns the Authentication group nested inside the named options group, such as
    // InitiatorLoginOptions/Authentication.
    static HmNode *Auth(HmNode *owner, const char *name) { return G(G(owner, name), "Authentication"); }

    static std::string Cached(HmNode *g, const char *name)
    {
        // This reads the stored value directly, with no handler, so no file is consulted;
        // "<missing>" tells an absent group or property apart from an empty value.
        HmNode *p = g != nullptr ? internal_get_node(g, name, HM_KIND_PROPERTY) : nullptr;
        return p != nullptr ? std::string(HM_PROPERTY(p)->value) : std::string("<missing>");
    }
    static void Cache(HmNode *g, const char *name, const char *value)
    {
        // The streamed name shows which property failed.
        ASSERT_EQ(set_prop_val(g, name, "%s", value), 0u) << name;
    }
    // A client's read and write through the API.
    static std::string Get(HmNode *g, const char *name, u32 *rc = nullptr)
    {
        u32 tag = 0;
        // The read goes through the API, so the property's handler runs and may refresh the value
        // from its file. rc receives the API result even when a value comes back.
        if (g == nullptr || ORSA_get_node_tag(g->tag, name, &tag, HM_KIND_PROPERTY) != 0)
            return "<missing>";
        char v[HM_VALUE_SIZE] = "";
        u32 r = ORSA_get_property_val(g->tag, tag, v, sizeof v);
        if (rc != nullptr)
            *rc = r;
        return v;
    }
    static u32 Set(HmNode *g, const char *name, const char *value)
    {
        u32 tag = 0;
        // 0xFFFF tells a failed lookup apart from the API results these tests expect (0, 1, 193,
        // 194).
        if (g == nullptr || ORSA_get_node_tag(g->tag, name, &tag, HM_KIND_PROPERTY) != 0)
            return 0xFFFF;
        char v[HM_VALUE_SIZE];
        // The value is copied into a full HM_VALUE_SIZE buffer because the API is given that size.
        snprintf(v, sizeof v, "%s", value);
        return ORSA_set_property_val(g->tag, tag, v, sizeof v);
    }
    static u32 LastCode()
    {
        u32 code = 0;
        char text[ORSA_STATUS_TEXT_SIZE];
        // Only the code is kept; the status text is discarded.
        ORSA_get_last_status(&code, text);
        return code;
    }

    HmNode *ks_ = nullptr;
    HmNode *phba_[2] = {};
    HmNode *lhba_[2] = {};
};
