// Erasing an adapter's iSCSI configuration: EraseConfiguration of an
// iSCSIPhysicalHBA (the adapter's iSCSI configuration of that port, the
// tree below it and its lines in the persistence files) and
// EraseAllConfiguration of a Kalderstone group (every iSCSI port, every
// port's configuration, every NIC function, and the factory profile on
// Veskarn).
//
// EraseConfiguration looks at every logical HBA's sessions before it
// changes anything: an open session refuses the erase (41) with the routes
// and everything else left as they were.
#pragma once

#include "tree/hm_types.h"

#define ORSA_ERASE_ISCSI_SIZE 20u
#define ORSA_ERASE_OPERATION 3u
#define ORSA_ERASE_ISCSI_CONFIG 6u
#define ORSA_FACTORY_PROFILE_SIZE 4u

#define ORSA_STATUS_ERASE_SESSIONS_OPEN 41
#define ORSA_STATUS_ERASE_DONE 184

// 0 with status 184, or non-zero (41 set when a session is open).
u32 do_EraseConfiguration(HmNode *phba, HmNode *action, HmValueSlot *params);
// 0 when every step succeeded; else the first failing step's result, with
// its last status (every step still runs).
u32 do_EraseAllConfiguration(HmNode *adapter, HmNode *action, HmValueSlot *params);
