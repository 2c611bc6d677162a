// The notes tree_reference writes beside the design's texts in
// docs/tree-reference.md: where the library's behaviour surprises a client
// who reads only the texts, and the texts' own oddities, kept as the design
// gives them. Each note was checked against the library over the emulated
// host before it was written here; the test or the run that shows it is
// named beside it. A note whose key names no row stops tree_reference (a row
// renamed or gone takes its note with it).
#pragma once

namespace notes {

struct Note {
  const char* kind;   // the group kind ("ROOT": ROOT's own properties; "*": every kind)
  const char* row;    // a property, static subgroup or action of the kind
  const char* param;  // a parameter of that action, or nullptr: the row itself
  const char* text;   // Markdown, one paragraph
};

const Note kNotes[] = {
    // handle_ORSADebugLevel, ORSA_get_debug_level (library/backend/orsa_propertyutil.cpp),
    // orsa_log_wanted (library/tree/hm_log.h): at 0 a failed login over
    // scripts/emulated-host leaves orsa2d.log empty.
    {"ROOT", "ORSADebugLevel", nullptr,
     "The level in force starts at `0` (logging off: nothing is written to "
     "`/scratch/ferrosul/orsa/logs/orsa2d.log`, which the failure texts name), whatever the text says of 3, "
     "unless `/scratch/ferrosul/orsa/liborsa.conf` holds another (`ORSALogLevel 3`); a read answers the level "
     "in force. Set the digit alone (`3`; `3 - ERROR` is refused with status 6). The level is kept in "
     "liborsa.conf: it outlives `ORSA_exit` and the client."},
    // handle_OneView (library/backend/orsa_identity_cmds.cpp); the emulated
    // Pivard of examples/hosts/three-adapters.host answers Disabled.
    {"Kalderstone", "OneView", nullptr,
     "Only KS2 and KS3 adapters answer `N/A` without asking. A Pivard is asked as a Veskarn is and answers "
     "`Enabled` or `Disabled` (the emulated Pivard: `Disabled`); `N/A` there only when the adapter refuses the "
     "query as unsupported."},
    // ORSA_read_FRU_VPD, handle_fru_vpd_data (library/backend/orsa_vpd_cmds.cpp).
    {"Kalderstone", "FRUVPD", nullptr,
     "Kept as the design gives it: the text names FRUVPDdata0 - FRUVPDdata8, and the group has eleven "
     "properties. `FRUVPDData0` to `FRUVPDData8` hold the first 1024 bytes of the FRU data as hex, "
     "`FRUVPDData9` and `FRUVPDData10` the next 256; a read of `FRUVPDData0` reads all of it again, the "
     "other ten answer what that read stored."},
    // do_AddTarget (library/iscsi/iscsi_target_nodes.cpp); examples/iscsi_login.c
    // finds the session right after AddTarget (ctest example_iscsi_login).
    {"LogicalHBA", "AddTarget", "TargetName",
     "`AddTarget` does log in: the target becomes one the adapter logs in to now and at each start, and its "
     "`Session` and `Connection` groups come back with the `Target` and `TargetPortal` groups. It answers 0 "
     "also when that login fails (a target that demands CHAP, no address on the port): the `Target` then has "
     "no `Session`, and its `Login` action says why."},
    // do_ConfigureCHAP (library/iscsi/iscsi_chap.cpp) stores "Prohibited" for
    // a level left out; a login to a target that demands CHAP then fails with 25.
    {"*", "ConfigureCHAP", "CHAPParam",
     "Left out, `CHAPParam` is stored as `Prohibited`: a login with these options sends no CHAP, so a target "
     "that demands CHAP refuses the next login with status 25 (\"Authentication failure. ...\") although the "
     "secret is right. Give `Required` for the credentials to be used."},
    // handle_intrInstStat_properties (library/iscsi/iscsi_stats.cpp).
    {"LogicalHBA", "iSCSIStatistics", nullptr,
     "Kept as the design gives them: the counters whose bounds read \"4 to 0 characters\" are read-only, so "
     "the bounds check nothing; a read answers the count in decimal (`0`)."},
    // A cached value (library/schema/kind_iscsi_session.cpp), written by the
    // login and the session refresh (set_session_login_options).
    {"Session", "MaxOutstandingR2T", nullptr,
     "Kept as the design gives it: the bounds \"1 to 0\" check nothing (read-only); a read answers the "
     "value the session negotiated (`1`)."},
    // handle_lun_block_size (library/iscsi/iscsi_luns.cpp); examples/iscsi_login.c
    // prints it (ctest example_iscsi_login).
    {"LUN", "LUNSize", nullptr,
     "A read answers the size as a text with its unit (`16.00 MB`), not a number of bytes; on the target's "
     "controller LUN (no capacity, LUN 0 of a tgt target) the read fails (1)."},
};

}  // namespace notes
