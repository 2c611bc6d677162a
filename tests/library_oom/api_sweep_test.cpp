// Calls of an open library under a failed allocation, one table row per
// call (op_sweep.h): property reads and writes, an action that makes an
// instance group, a group refresh that makes them from a file.
#include <fstream>

#include "op_sweep.h"

namespace {

using oom::action_of;
using oom::read_now;
using oom::read_of;
using oom::refresh_of;
using oom::Told;
using oom::write_of;

const char kVeskarnPort[] = "Kalderstone1/PortDiscoveryAndConfiguration0";
const char kVeskarnTlvs[] =
    "Kalderstone1/PortDiscoveryAndConfiguration0/DCBX/ApplicationTLVGroups/AdministratorTLVSetting";
const char kKs3IscsiPort[] = "Kalderstone0/iSCSIPhysicalHBA0";
const char kKs3Discovery[] = "Kalderstone0/iSCSIPhysicalHBA0/LogicalHBA0/Discovery";

// A send-target portal of the KS3's first iSCSI port in savestp.txt.
void add_portal_line(const char *port)
{
    std::ofstream out("/scratch/ferrosul/orsa/savestp.txt", std::ios::app);
    out << "Kalderstone0,iSCSIPhysicalHBA0,LogicalHBA0,192.0.2.9," << port
        << ",02-1c-4e-00-01-52,Yes,Yes,None,None,None,,,,,,,\n";
}

// The rows. A new one needs a name, a stride (1 unless the call makes many
// hundreds of allocations), how it tells a failure, and its call.
std::vector<oom::Row> rows()
{
    return {
        {"read Veskarn NICPhysicalHBA0/PortSpeed", 1, Told::ByAnswer,
         [] { return read_of("Kalderstone1/NICPhysicalHBA0", "PortSpeed"); }},
        {"read KS3 iSCSI port InitiatorIPAddress", 1, Told::ByAnswer,
         [] { return read_of(std::string(kKs3IscsiPort) + "/Network/TCPIPConfiguration", "InitiatorIPAddress"); }},
        {"read a KS3 ExtFAT mode's PortMask", 1, Told::ByAnswer,
         [] { return read_of("Kalderstone0/ExtFATData/ExtFATModule0/ExtFATMode0", "PortMask"); }},
        // Reads whose handler stores a stand-in ("N/A") where its command
        // is refused: the property itself, and a sibling the same command
        // fills.
        {"read Veskarn port PHYType", 1, Told::ByAnswer, [] { return read_of(kVeskarnPort, "PHYType"); }},
        {"read KS3 iSCSI QoS MinBitsPerSecond", 1, Told::ByAnswer,
         [] { return read_of(std::string(kKs3IscsiPort) + "/LogicalHBA0/iSCSIQoS", "MinBitsPerSecond"); }},
        {"write Veskarn port TxFlowControl", 1, Told::ByAnswer,
         [] { return write_of(kVeskarnPort, "TxFlowControl", "Disabled"); },
         [] { return read_now(kVeskarnPort, "TxFlowControl"); }},
        {"write KS3 iSCSI InitiatorAlias", 1, Told::ByAnswer,
         [] {
             return write_of(std::string(kKs3IscsiPort) + "/LogicalHBA0/InitiatoriSCSIName", "InitiatorAlias",
                             "sweep-alias");
         },
         [] { return read_now(std::string(kKs3IscsiPort) + "/LogicalHBA0/InitiatoriSCSIName", "InitiatorAlias"); }},
        {"AddApplicationTLV on a Veskarn port", 1, Told::ByAnswer,
         [] {
             return action_of(kVeskarnTlvs, "AddApplicationTLV", {"1", "3260", "0x10", nullptr});
         }},
        // The tree shows one portal of savestp.txt, and the file has two
        // more: the refresh keeps the one and makes the two.
        {"refresh a KS3 iSCSI port's Discovery: one portal kept, two made from savestp.txt", 3, Told::ByStatus,
         [] { return refresh_of(kKs3Discovery); }, nullptr,
         [](chardev::EmulatedHost &) {
             add_portal_line("3260");
             ASSERT_EQ(refresh_of(kKs3Discovery)(), 0u);
             ASSERT_EQ(oom::last_code(), 0u);
             add_portal_line("3261");
             add_portal_line("3262");
         }},
    };
}

// One allocation failing, and every one from the armed one on (the
// restores and undos after the first failure meet failures too): a case
// each, so that the two share out over the program's shards.
class CallSweep : public OpSweep, public ::testing::WithParamInterface<bool> {};

TEST_P(CallSweep, EveryCallSucceedsWholeOrFailsWithNoMemoryAndChangesNothing)
{
    std::string summary;
    int unsound_rows = 0;
    {
        const bool persistent = GetParam();
        const char *mode = persistent ? "every allocation failing from the armed one on" : "one allocation failing";
        SCOPED_TRACE(mode);
        for (const oom::Row &row : rows()) {
            SCOPED_TRACE(row.name);
            oom::Figures f;
            ASSERT_NO_FATAL_FAILURE(sweep(row, &f, false, persistent));
            std::ostringstream line;
            line << row.name << ", " << mode << ": " << f << "\n";
            summary += line.str();
            unsound_rows += f.sound != f.tried;
        }
    }
    printf("%s", summary.c_str());
    EXPECT_EQ(unsound_rows, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CallSweep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Persistent" : "OneShot"; });

} // namespace
