/*
 * drelmo_ima.h - libdrelmo.so as an iSCSI management (IMA) plugin: the
 * records and entry points the host's iSCSI management framework calls, in C
 * (C99 or later) and C++, for the 32-bit (i386) library.
 *
 * The framework loads the library, calls IMA_VMW_PluginInit with its owner
 * id, then the IMA_ and IMA_VMW_ entry points one at a time, and
 * IMA_VMW_PluginCleanup as often as it called IMA_VMW_PluginInit:
 *
 *     IMA_VMW_PluginInit(owner);
 *     IMA_OID_LIST *phbas = NULL;
 *     if (IMA_GetPhbaOidList(&phbas) == IMA_STATUS_SUCCESS) {
 *         IMA_PHBA_PROPERTIES props;
 *         IMA_GetPhbaProperties(phbas->oids[0], &props);
 *         IMA_FreeMemory(phbas);
 *     }
 *     IMA_VMW_PluginCleanup();
 *
 * Object ids. Every IMA object is a node of the management tree: an
 * IMA_OID carries the object type, the owner id given to IMA_VMW_PluginInit
 * and the node's tag in the low 32 bits of its sequence number (the high 32
 * bits are the tag's sign extension and are not read). An id is checked
 * before anything else is touched: type 0 or above 16 gives
 * IMA_ERROR_INVALID_OBJECT_TYPE, a type the entry point does not take
 * IMA_ERROR_INCORRECT_OBJECT_TYPE, a tag that names no node of that kind or
 * another owner IMA_ERROR_OBJECT_NOT_FOUND.
 *
 * Results. IMA_STATUS values below, or a library status code (drelmo.h,
 * ORSA_get_last_status tells its text) that a property or action of the tree
 * answered; the tree's plain refusal (1) arrives as IMA_ERROR_INVALID_PARAMETER.
 *
 * Memory. Every block an entry point hands out (IMA_OID_LIST, the address
 * keys, the mutual-authentication list) is freed with IMA_FreeMemory.
 *
 * Texts. Wide texts are arrays of 4-byte code points (UTF-32) ended by 0.
 */
#ifndef DRELMO_IMA_H
#define DRELMO_IMA_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "drelmo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the C interface through which the host's iSCSI management framework drives the library:
   fixed-layout records, 32-bit status words and the entry points that fill or read them. An
   IMA_OID is the handle passed to almost every entry point, and the ids handed out in list blocks
   are passed back to property getters, setters and actions. Every block an entry point hands out
   has the same shape: a 32-bit count, then that many fixed-size entries from byte 4. Records nest
   smaller ones; for example, IMA_IP_ADDRESS sits inside IMA_TARGET_ADDRESS, which sits inside the
   static-target and discovery records. The i386 checks near the end fix each size and offset, so
   both sides read the same bytes. */
typedef uint32_t IMA_STATUS;
/* Every text buffer below is sized in these units, and the i386 checks assume 4 bytes each:
   name[224] spans 896 bytes and hostName[256] spans 1024. A 2-byte wchar_t would shift every later
   offset. */
typedef wchar_t IMA_WCHAR;

/* Every error value below has bit 31 set, so among these values a test of (status & 0x80000000u)
   separates failure from success. Library status codes that reach the caller are not covered by
   that test. */
#define IMA_STATUS_SUCCESS 0x00000000u
#define IMA_ERROR_NOT_SUPPORTED 0x80000001u
#define IMA_ERROR_UNEXPECTED_OS_ERROR 0x80000004u
#define IMA_ERROR_UNKNOWN_ERROR 0x80000000u
#define IMA_ERROR_LU_NOT_AVAILABLE 0x80000101u
/* The 0xC0000000 group sets bit 30 as well and holds the argument and object-id refusals. The
   other errors keep bit 30 clear. */
#define IMA_ERROR_INVALID_PARAMETER 0xC0000000u
#define IMA_ERROR_INVALID_OBJECT_TYPE 0xC0000001u
#define IMA_ERROR_INCORRECT_OBJECT_TYPE 0xC0000002u
#define IMA_ERROR_OBJECT_NOT_FOUND 0xC0000003u
#define IMA_ERROR_NAME_TOO_LONG 0xC0000004u

/* Object types. */
enum {
    /* The values run from 1 to 14 with no gaps and 0 unused. An IMA_OID's objectType carries one
       of them. */
    IMA_OBJECT_TYPE_PLUGIN = 1,
    IMA_OBJECT_TYPE_NODE = 2,
    IMA_OBJECT_TYPE_LHBA = 3,
    IMA_OBJECT_TYPE_PHBA = 4,
    IMA_OBJECT_TYPE_NETWORK_PORTAL = 5,
    IMA_OBJECT_TYPE_PORTAL_GROUP = 6,
    IMA_OBJECT_TYPE_LNP = 7,
    IMA_OBJECT_TYPE_PNP = 8,
    IMA_OBJECT_TYPE_TARGET = 9,
    IMA_OBJECT_TYPE_LU = 10,
    IMA_OBJECT_TYPE_DISCOVERY_ADDRESS = 11,
    IMA_OBJECT_TYPE_STATIC_DISCOVERY_TARGET = 12,
    IMA_OBJECT_TYPE_CONNECTION = 13,
    IMA_OBJECT_TYPE_SESSION = 14
};

/* Authentication methods and digests in the method and digest lists. */
enum {
    /* The uint32_t method arrays of the authentication entry points carry these values. For
       example, a list offering CHAP and no authentication is count 2 with {1, 0}. */
    IMA_AUTHMETHOD_NONE = 0,
    IMA_AUTHMETHOD_CHAP = 1
};
enum {
    /* The digest arrays of the digest entry points, and the dataDigest and headerDigest fields of
       IMA_CONNECTION_PROPERTIES, carry these values. */
    IMA_DIGEST_NONE = 0,
    IMA_DIGEST_CRC32C = 1
};

/* The i386 layout: 64-bit members are 4-byte aligned. */
typedef struct IMA_OID {
    /* One of the IMA_OBJECT_TYPE_ values, checked against what each entry point accepts. */
    uint32_t objectType;
    uint32_t ownerId;
    /* Tag 5 is stored as 0x0000000000000005, and tag 0x80000001 as 0xFFFFFFFF80000001. Only the
       low word identifies the node. */
    uint64_t objectSequenceNumber;
} IMA_OID;

/* One block: the count and the ids packed from byte 4. */
typedef struct IMA_OID_LIST {
    /* The number of filled entries in oids. The block that carries them is sized to match. */
    uint32_t oidCount;
    /* A one-element trailing array: a block holding n ids spans 4 + 16n bytes, so three ids take
       52 bytes. Read only indexes below oidCount. */
    IMA_OID oids[1];
} IMA_OID_LIST;

/* An IP address: the IPv4 flag (1: the first four bytes are an IPv4 address
 * in network order), then 16 address bytes. */
typedef struct IMA_IP_ADDRESS {
    uint32_t ipv4Address;
    uint8_t ipAddress[16];
} IMA_IP_ADDRESS;

/* hostNameFlag chooses which union member id holds. The union takes the size of hostName, 1024
   bytes, so id spans bytes 4 to 1027 either way and portNumber lands at 1028. Two padding bytes
   round the record up to 1032. */
typedef struct IMA_TARGET_ADDRESS {
    uint32_t hostNameFlag;
    union {
        IMA_IP_ADDRESS ipAddress;
        IMA_WCHAR hostName[256];
    } id;
    /* Sits at byte 1028 for both the IP and the host-name form, because the union size does not
       depend on which member is in use. */
    uint16_t portNumber;
    uint8_t reserved[2];
} IMA_TARGET_ADDRESS;

/* targetName takes 224 × 4 = 896 bytes, so targetAddress starts at 896. Adding 896 + 1032 + 8
   reserved bytes gives 1936. */
typedef struct IMA_STATIC_DISCOVERY_TARGET {
    IMA_WCHAR targetName[224];
    IMA_TARGET_ADDRESS targetAddress;
    uint8_t reserved[8];
} IMA_STATIC_DISCOVERY_TARGET;

/* Nine wide-text fields lie back to back. vendor (256 bytes) plus model and description (1024
   each) plus serialNumber (256) put hardwareVersion at 2560. Its 2048 bytes and four more
   1024-byte fields put driverVersion at 7680 and words at 8704. */
typedef struct IMA_PHBA_PROPERTIES {
    IMA_WCHAR vendor[64];
    IMA_WCHAR model[256];
    IMA_WCHAR description[256];
    IMA_WCHAR serialNumber[64];
    IMA_WCHAR hardwareVersion[512];
    IMA_WCHAR firmwareVersion[256];
    IMA_WCHAR optionRomVersion[256];
    IMA_WCHAR driverName[256];
    IMA_WCHAR driverVersion[256];
    /* The 41 words span 164 bytes from offset 8704, ending the record at 8868. Word 2 sits at byte
       8712. */
    uint32_t words[41]; /* the constant words and the maximum CDB length (word 2) */
} IMA_PHBA_PROPERTIES;

/* After the 1024-byte device name and 16 reserved bytes, words starts at 1040. Its 12 bytes plus
   12 reserved bytes put word4 at 1064, and the 112 trailing bytes bring the total to 1180. */
typedef struct IMA_LHBA_PROPERTIES {
    IMA_WCHAR osDeviceName[256];
    uint8_t reserved0[16];
    uint32_t words[3];
    uint8_t reserved1[12];
    uint32_t word4;
    uint8_t reserved2[112];
} IMA_LHBA_PROPERTIES;

/* Three flag words put name at 12. Its 896 bytes put aliasValid at 908 and alias at 912, and the
   alias's 1024 bytes put nameAndAliasSettable at 1936. With 64 reserved bytes the record is 2004. */
typedef struct IMA_NODE_PROPERTIES {
    uint32_t runningInInitiatorMode;
    uint32_t runningInTargetMode;
    uint32_t nameValid;
    /* Holds 224 units, where alias holds 256. A text is 0-ended within its field. */
    IMA_WCHAR name[224];
    uint32_t aliasValid;
    IMA_WCHAR alias[256];
    uint32_t nameAndAliasSettable;
    uint8_t reserved[64];
} IMA_NODE_PROPERTIES;

/* associatedLnp starts at byte 20 only because the 64-bit member of IMA_OID is 4-byte aligned on
   i386. With 8-byte alignment it would start at 24 and the record would grow from 36 to 40 bytes. */
typedef struct IMA_NETWORK_PORTAL_PROPERTIES {
    IMA_IP_ADDRESS ipAddress;
    IMA_OID associatedLnp;
} IMA_NETWORK_PORTAL_PROPERTIES;

/* The 6-byte MAC address is padded to 8, so macAddressValid sits at byte 8 and the record is 12
   bytes. */
typedef struct IMA_LNP_PROPERTIES {
    uint8_t macAddress[6];
    uint8_t reserved[2];
    uint32_t macAddressValid;
} IMA_LNP_PROPERTIES;

/* The standard record comes first, so a pointer to this record also points at a valid
   IMA_LNP_PROPERTIES. The 8-unit name adds 32 bytes, for 44 in all. */
typedef struct IMA_VMW_LNP_PROPERTIES {
    IMA_LNP_PROPERTIES lnp;
    IMA_WCHAR name[8];
} IMA_VMW_LNP_PROPERTIES;

/* The 16-byte id is followed by the MAC address and 2 padding bytes, putting macAddressValid at 24
   and the two rates at 28 and 32. maximumFrameSize ends the record at 40. */
typedef struct IMA_PNP_PROPERTIES {
    IMA_OID associatedPhba;
    uint8_t macAddress[6];
    uint8_t reserved[2];
    uint32_t macAddressValid;
    uint32_t maximumTransferRate; /* Mb/s */
    uint32_t currentTransferRate; /* Mb/s */
    uint32_t maximumFrameSize;
} IMA_PNP_PROPERTIES;

/* Follows the same pattern as IMA_VMW_LNP_PROPERTIES: the 40-byte standard record first, then a
   32-byte name, for 72 bytes. */
typedef struct IMA_VMW_PNP_PROPERTIES {
    IMA_PNP_PROPERTIES pnp;
    IMA_WCHAR name[8];
} IMA_VMW_PNP_PROPERTIES;

/* Settable and valid flags come in pairs before each address. Four flag words plus the 20-byte
   subnetMask put defaultGatewaySettable at 36, defaultGatewayValid at 40 and defaultGateway at 44. */
typedef struct IMA_IP_PROPERTIES {
    uint32_t ipConfigurationMethodSettable;
    uint32_t dhcpConfigurationEnabled;
    uint32_t subnetMaskSettable;
    uint32_t subnetMaskValid;
    IMA_IP_ADDRESS subnetMask;
    uint32_t defaultGatewaySettable;
    uint32_t defaultGatewayValid;
    IMA_IP_ADDRESS defaultGateway;
    uint8_t reserved0[32];
    /* Lies after the gateway ends at 64 and 32 reserved bytes. 84 more reserved bytes bring the
       record to 184. */
    uint32_t word96;
    uint8_t reserved1[84];
} IMA_IP_PROPERTIES;

/* Seven words, 28 bytes, the same size as IMA_MIN_MAX_VALUE. */
typedef struct IMA_VMW_MTU_PROPERTIES {
    uint32_t words[7];
} IMA_VMW_MTU_PROPERTIES;

typedef struct IMA_VMW_ARP_REDIRECT_PROPERTIES {
    uint32_t words[4];
} IMA_VMW_ARP_REDIRECT_PROPERTIES;

/* The out-record of every numeric login-parameter getter below: MaxConnections,
   MaxRecvDataSegmentLength, MaxOutstandingR2T, both burst lengths, ErrorRecoveryLevel, both Time2
   values and the two MarkInt getters. It is seven words, 28 bytes. */
typedef struct IMA_MIN_MAX_VALUE {
    uint32_t currentValueValid;
    uint32_t settable;
    uint32_t currentValue;
    uint32_t defaultValue;
    uint32_t minimumValue;
    uint32_t maximumValue;
    uint32_t incrementValue;
} IMA_MIN_MAX_VALUE;

/* Matches the first four words of IMA_MIN_MAX_VALUE in the same order. It is the out-record of the
   InitialR2T, ImmediateData, both in-order getters and the two Marker getters. */
typedef struct IMA_BOOL_VALUE {
    uint32_t currentValueValid;
    uint32_t settable;
    uint32_t currentValue;
    uint32_t defaultValue;
} IMA_BOOL_VALUE;

typedef struct IMA_DIGEST_PROPERTIES {
    uint32_t words[2];
} IMA_DIGEST_PROPERTIES;

/* The CHAP member of the authentication parameters; the union is 12296 bytes. */
typedef struct IMA_CHAP_INITIATOR_AUTHPARMS {
    /* retries (4 bytes) plus the 512-byte name put nameLength at 516. The two length bounds put
       challengeSecret at 528, and its 256 bytes plus challengeSecretLength put level at 788,
       making the member 792 bytes. */
    uint32_t retries;
    /* Raw bytes measured by nameLength, not a wide text. challengeSecret is likewise measured by
       challengeSecretLength. */
    uint8_t name[512];
    uint32_t nameLength;
    uint32_t minValueLength;
    uint32_t maxValueLength;
    uint8_t challengeSecret[256];
    uint32_t challengeSecretLength;
    uint32_t level; /* 1 prohibited, 2 discouraged, 3 preferred, 4 required */
} IMA_CHAP_INITIATOR_AUTHPARMS;

/* reserved fixes the union at 12296 bytes although chapParms needs only 792. Any buffer passed as
   this type must span the full 12296 bytes. */
typedef union IMA_INITIATOR_AUTHPARMS {
    IMA_CHAP_INITIATOR_AUTHPARMS chapParms;
    uint8_t reserved[12296];
} IMA_INITIATOR_AUTHPARMS;

/* A block holding n parameter sets spans 4 + 12296n bytes, so two sets take 24596 bytes. */
typedef struct IMA_LHBA_MUTUAL_AUTHPARMS_LIST {
    uint32_t count;
    IMA_INITIATOR_AUTHPARMS parms[1];
} IMA_LHBA_MUTUAL_AUTHPARMS_LIST;

/* The plugin's properties are not served (IMA_GetPluginProperties). */
typedef struct IMA_PLUGIN_PROPERTIES IMA_PLUGIN_PROPERTIES;

/* A host: an IP address, or a host name when the flag is 1. */
typedef struct IMA_HOST_ID {
    /* Has the same first 1028 bytes as IMA_TARGET_ADDRESS (flag plus the 1024-byte union) but no
       port. */
    uint32_t hostNameFlag;
    union {
        IMA_IP_ADDRESS ipAddress;
        IMA_WCHAR hostName[256];
    } id;
} IMA_HOST_ID;

/* ---- discovery, targets, sessions, connections, LUs ----
 * Fields a record's entry point does not name keep the caller's bytes. */
typedef struct IMA_DISCOVERY_ADDRESS_PROPERTIES {
    IMA_OID associatedNodeOid; /* type 2: the physical HBA's node */
    IMA_OID associatedLhbaOid;
    /* Starts after the two 16-byte ids at 32, which puts its portNumber at 32 + 1028 = 1060 and
       ends the record at 1064. */
    IMA_TARGET_ADDRESS discoveryAddress;
} IMA_DISCOVERY_ADDRESS_PROPERTIES;
/* Three words put iSnsHost at 12. Its 1028 bytes put slpDiscoverySettable at 1040, and the six
   remaining words end the record at 1064. */
typedef struct IMA_DISCOVERY_PROPERTIES {
    uint32_t iSnsDiscoverySettable;
    uint32_t iSnsDiscoveryEnabled;
    uint32_t iSnsDiscoveryMethod; /* written only while iSNS is enabled */
    IMA_HOST_ID iSnsHost;
    uint32_t slpDiscoverySettable;
    uint32_t slpDiscoveryEnabled;
    uint32_t staticDiscoverySettable;
    uint32_t staticDiscoveryEnabled;
    uint32_t sendTargetsDiscoverySettable;
    uint32_t sendTargetsDiscoveryEnabled;
} IMA_DISCOVERY_PROPERTIES;
/* Two ids (32 bytes) and the 896-byte name put alias at 928. Its 1024 bytes put
   discoveryMethodFlags at 1952, followed by the two fixed words at 1956 and 1960. */
typedef struct IMA_TARGET_PROPERTIES {
    IMA_OID associatedNodeOid;
    IMA_OID associatedLhbaOid;
    IMA_WCHAR name[224];
    IMA_WCHAR alias[256];
    uint32_t discoveryMethodFlags; /* not written */
    uint32_t word1956;             /* 0 */
    uint32_t word1960;             /* 1 */
} IMA_TARGET_PROPERTIES;
/* Unlike IMA_STATIC_DISCOVERY_TARGET, two ids come first, so targetAddress moves from 896 to 928
   and its port to 1956. The record ends at 1968. */
typedef struct IMA_STATIC_DISCOVERY_TARGET_PROPERTIES {
    IMA_OID associatedNodeOid;
    IMA_OID associatedLhbaOid;
    IMA_WCHAR targetName[224];
    IMA_TARGET_ADDRESS targetAddress;
    uint32_t word1960; /* 0 */
    /* Follows word1960 at 1964, and 2 padding bytes round the record to a multiple of 4. */
    uint16_t portalGroupTag;
    uint8_t reserved[2];
} IMA_STATIC_DISCOVERY_TARGET_PROPERTIES;
/* One block: the count and a key per target portal. */
typedef struct IMA_ADDRESS_KEY {
    IMA_IP_ADDRESS ipAddress;
    uint8_t reserved0[4];
    uint16_t portNumber;
    uint8_t reserved1[6];
    uint16_t portalGroupTag;
    uint8_t reserved2[2];
} IMA_ADDRESS_KEY;
/* A block with n keys spans 4 + 36n bytes, so two portals take 76 bytes. */
typedef struct IMA_ADDRESS_KEYS {
    uint32_t addressKeyCount;
    IMA_ADDRESS_KEY addressKeys[1];
} IMA_ADDRESS_KEYS;
/* Two ids end at 32, and authMethodInUse plus eight parameter words reach 68, where isid begins.
   Its 6 bytes and 2 padding bytes put maxBurstLength at 76 and portalGroupTag at 88. tsih ends the
   record at 92. */
typedef struct IMA_SESSION_PROPERTIES {
    IMA_OID associatedLhbaOid;
    IMA_OID targetOid; /* sequence number 0: no portal of the target matches */
    uint32_t authMethodInUse;
    uint32_t dataPduInOrder;
    uint32_t dataSequenceInOrder;
    uint32_t defaultTime2Retain;
    uint32_t defaultTime2Wait;
    uint32_t errorRecoveryLevel;
    uint32_t firstBurstLength;
    uint32_t immediateData;
    uint32_t initialR2T;
    uint8_t isid[6];
    uint8_t reserved[2];
    uint32_t maxBurstLength;
    uint32_t maxConnections;
    uint32_t maxOutstandingR2T;
    /* portalGroupTag and tsih share the final 32-bit word, at 88 and 90. */
    uint16_t portalGroupTag;
    uint16_t tsih;
} IMA_SESSION_PROPERTIES;
/* The 16-byte session id and the 2-byte connection id plus padding put dataDigest at 20 and
   headerDigest at 24. maxRecvDataSegmentLength sits at 36, and word44 ends the record at 48. */
typedef struct IMA_CONNECTION_PROPERTIES {
    IMA_OID sessionOid;
    uint16_t connectionId;
    uint8_t reserved0[2];
    uint32_t dataDigest;   /* 0 none, 1 CRC32C */
    uint32_t headerDigest; /* 0 none, 1 CRC32C */
    uint32_t word28;       /* 0 */
    uint32_t reserved1;
    uint32_t maxRecvDataSegmentLength;
    uint32_t maxSendDataSegmentLength;
    uint32_t word44; /* 0 */
} IMA_CONNECTION_PROPERTIES;
/* An address of the connection status: present (1), then the address. */
typedef struct IMA_VMW_CONNECTION_ADDRESS {
    uint32_t present;
    IMA_IP_ADDRESS address;
} IMA_VMW_CONNECTION_ADDRESS;
/* destination, redirected and source start at 0, 24 and 48, and state at 72, for 76 bytes. */
typedef struct IMA_VMW_CONNECTION_STATUS {
    IMA_VMW_CONNECTION_ADDRESS destination;
    IMA_VMW_CONNECTION_ADDRESS redirected; /* only its IPv4 flag (0) when not redirected */
    IMA_VMW_CONNECTION_ADDRESS source;
    uint32_t state; /* 4 when logged in and (the same value) when closed */
} IMA_VMW_CONNECTION_STATUS;
/* The 16-byte target id and the 8-byte LUN put word24 at 24. 44 reserved bytes put word72 at 72,
   and 256 more put word332 at 332. 140 trailing bytes end the record at 476. */
typedef struct IMA_LU_PROPERTIES {
    IMA_OID associatedTargetOid; /* the target's TargetPortal0 */
    /* The LUN as 8 raw bytes at offset 16. */
    uint8_t targetLun[8];
    uint32_t word24; /* 0 */
    uint8_t reserved0[44];
    uint32_t word72; /* 0 */
    uint8_t reserved1[256];
    uint32_t word332; /* 0 */
    uint8_t reserved2[140];
} IMA_LU_PROPERTIES;

#if defined(__i386__)
/* These checks are compiled only when __i386__ is defined. Each one compares a sizeof or offsetof
   result with the sum traced at its record, so a changed field count or array length shows up
   here. */
DRELMO_STATIC_ASSERT(sizeof(IMA_OID) == 16, ima_oid_size);
/* Holds only because IMA_OID's 64-bit member is 4-byte aligned. With 8-byte alignment, oids would
   start at 8. */
DRELMO_STATIC_ASSERT(offsetof(IMA_OID_LIST, oids) == 4, ima_oid_list_oids);
DRELMO_STATIC_ASSERT(sizeof(IMA_IP_ADDRESS) == 20, ima_ip_address_size);
DRELMO_STATIC_ASSERT(sizeof(IMA_TARGET_ADDRESS) == 1032, ima_target_address_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_TARGET_ADDRESS, portNumber) == 1028, ima_target_address_port);
DRELMO_STATIC_ASSERT(sizeof(IMA_STATIC_DISCOVERY_TARGET) == 1936, ima_static_target_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_STATIC_DISCOVERY_TARGET, targetAddress) == 896, ima_static_target_address);
DRELMO_STATIC_ASSERT(sizeof(IMA_PHBA_PROPERTIES) == 8868, ima_phba_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_PHBA_PROPERTIES, hardwareVersion) == 2560, ima_phba_hw);
DRELMO_STATIC_ASSERT(offsetof(IMA_PHBA_PROPERTIES, driverVersion) == 7680, ima_phba_drv_version);
DRELMO_STATIC_ASSERT(offsetof(IMA_PHBA_PROPERTIES, words) == 8704, ima_phba_words);
DRELMO_STATIC_ASSERT(sizeof(IMA_LHBA_PROPERTIES) == 1180, ima_lhba_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_LHBA_PROPERTIES, words) == 1040, ima_lhba_words);
DRELMO_STATIC_ASSERT(offsetof(IMA_LHBA_PROPERTIES, word4) == 1064, ima_lhba_word4);
DRELMO_STATIC_ASSERT(sizeof(IMA_NODE_PROPERTIES) == 2004, ima_node_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_NODE_PROPERTIES, name) == 12, ima_node_name);
DRELMO_STATIC_ASSERT(offsetof(IMA_NODE_PROPERTIES, aliasValid) == 908, ima_node_alias_valid);
DRELMO_STATIC_ASSERT(offsetof(IMA_NODE_PROPERTIES, alias) == 912, ima_node_alias);
DRELMO_STATIC_ASSERT(offsetof(IMA_NODE_PROPERTIES, nameAndAliasSettable) == 1936, ima_node_settable);
DRELMO_STATIC_ASSERT(sizeof(IMA_NETWORK_PORTAL_PROPERTIES) == 36, ima_portal_size);
DRELMO_STATIC_ASSERT(sizeof(IMA_LNP_PROPERTIES) == 12, ima_lnp_size);
DRELMO_STATIC_ASSERT(sizeof(IMA_VMW_LNP_PROPERTIES) == 44, ima_vmw_lnp_size);
DRELMO_STATIC_ASSERT(sizeof(IMA_PNP_PROPERTIES) == 40, ima_pnp_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_PNP_PROPERTIES, maximumTransferRate) == 28, ima_pnp_max_rate);
DRELMO_STATIC_ASSERT(sizeof(IMA_VMW_PNP_PROPERTIES) == 72, ima_vmw_pnp_size);
DRELMO_STATIC_ASSERT(sizeof(IMA_IP_PROPERTIES) == 184, ima_ip_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_IP_PROPERTIES, defaultGatewayValid) == 40, ima_ip_gateway_valid);
DRELMO_STATIC_ASSERT(offsetof(IMA_IP_PROPERTIES, defaultGateway) == 44, ima_ip_gateway);
DRELMO_STATIC_ASSERT(offsetof(IMA_IP_PROPERTIES, word96) == 96, ima_ip_word96);
DRELMO_STATIC_ASSERT(sizeof(IMA_MIN_MAX_VALUE) == 28, ima_min_max_size);
DRELMO_STATIC_ASSERT(sizeof(IMA_BOOL_VALUE) == 16, ima_bool_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_CHAP_INITIATOR_AUTHPARMS, nameLength) == 516, ima_chap_name_length);
DRELMO_STATIC_ASSERT(offsetof(IMA_CHAP_INITIATOR_AUTHPARMS, challengeSecret) == 528, ima_chap_secret);
DRELMO_STATIC_ASSERT(offsetof(IMA_CHAP_INITIATOR_AUTHPARMS, level) == 788, ima_chap_level);
DRELMO_STATIC_ASSERT(sizeof(IMA_INITIATOR_AUTHPARMS) == 12296, ima_authparms_size);
/* 4 bytes for count plus one 12296-byte union. The union keeps 4-byte alignment, so no padding
   comes between them. */
DRELMO_STATIC_ASSERT(sizeof(IMA_LHBA_MUTUAL_AUTHPARMS_LIST) == 12300, ima_mutual_list_size);
DRELMO_STATIC_ASSERT(sizeof(IMA_HOST_ID) == 1028, ima_host_id_size);
DRELMO_STATIC_ASSERT(sizeof(IMA_DISCOVERY_ADDRESS_PROPERTIES) == 1064, ima_disc_address_size);
/* The 32 bytes of the two ids plus the port's offset of 1028 inside IMA_TARGET_ADDRESS. */
DRELMO_STATIC_ASSERT(offsetof(IMA_DISCOVERY_ADDRESS_PROPERTIES, discoveryAddress.portNumber) == 1060, ima_disc_port);
DRELMO_STATIC_ASSERT(offsetof(IMA_DISCOVERY_PROPERTIES, iSnsHost) == 12, ima_disc_isns_host);
DRELMO_STATIC_ASSERT(offsetof(IMA_DISCOVERY_PROPERTIES, slpDiscoverySettable) == 1040, ima_disc_slp);
DRELMO_STATIC_ASSERT(sizeof(IMA_DISCOVERY_PROPERTIES) == 1064, ima_disc_props_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_TARGET_PROPERTIES, alias) == 928, ima_target_alias);
DRELMO_STATIC_ASSERT(offsetof(IMA_TARGET_PROPERTIES, word1960) == 1960, ima_target_word1960);
DRELMO_STATIC_ASSERT(sizeof(IMA_STATIC_DISCOVERY_TARGET_PROPERTIES) == 1968, ima_static_props_size);
/* The 928-byte lead-in plus 1028 gives 1956. */
DRELMO_STATIC_ASSERT(offsetof(IMA_STATIC_DISCOVERY_TARGET_PROPERTIES, targetAddress.portNumber) == 1956,
                     ima_static_props_port);
DRELMO_STATIC_ASSERT(offsetof(IMA_STATIC_DISCOVERY_TARGET_PROPERTIES, portalGroupTag) == 1964, ima_static_props_tag);
DRELMO_STATIC_ASSERT(sizeof(IMA_ADDRESS_KEY) == 36, ima_address_key_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_ADDRESS_KEY, portNumber) == 24, ima_address_key_port);
DRELMO_STATIC_ASSERT(offsetof(IMA_ADDRESS_KEY, portalGroupTag) == 32, ima_address_key_tag);
DRELMO_STATIC_ASSERT(offsetof(IMA_ADDRESS_KEYS, addressKeys) == 4, ima_address_keys);
DRELMO_STATIC_ASSERT(sizeof(IMA_SESSION_PROPERTIES) == 92, ima_session_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_SESSION_PROPERTIES, isid) == 68, ima_session_isid);
DRELMO_STATIC_ASSERT(offsetof(IMA_SESSION_PROPERTIES, maxBurstLength) == 76, ima_session_burst);
DRELMO_STATIC_ASSERT(offsetof(IMA_SESSION_PROPERTIES, portalGroupTag) == 88, ima_session_tag);
DRELMO_STATIC_ASSERT(offsetof(IMA_CONNECTION_PROPERTIES, dataDigest) == 20, ima_connection_digest);
DRELMO_STATIC_ASSERT(offsetof(IMA_CONNECTION_PROPERTIES, maxRecvDataSegmentLength) == 36, ima_connection_recv);
DRELMO_STATIC_ASSERT(sizeof(IMA_CONNECTION_PROPERTIES) == 48, ima_connection_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_VMW_CONNECTION_STATUS, redirected) == 24, ima_status_redirected);
DRELMO_STATIC_ASSERT(offsetof(IMA_VMW_CONNECTION_STATUS, source) == 48, ima_status_source);
DRELMO_STATIC_ASSERT(offsetof(IMA_VMW_CONNECTION_STATUS, state) == 72, ima_status_state);
DRELMO_STATIC_ASSERT(sizeof(IMA_LU_PROPERTIES) == 476, ima_lu_size);
DRELMO_STATIC_ASSERT(offsetof(IMA_LU_PROPERTIES, word332) == 332, ima_lu_word332);
#endif

/* ---- plugin frame ---- */

DRELMO_API IMA_STATUS IMA_VMW_PluginInit(uint32_t ownerId);
DRELMO_API void IMA_VMW_PluginCleanup(void);
DRELMO_API IMA_STATUS IMA_FreeMemory(void *memory);
/* IMA_PLUGIN_PROPERTIES is an incomplete type, so a caller cannot declare or size one and can only
   pass a pointer. */
DRELMO_API IMA_STATUS IMA_GetPluginProperties(IMA_OID pluginId, IMA_PLUGIN_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_GetSharedNodeOid(IMA_OID *nodeId);
/* Reads only the object type. */
DRELMO_API IMA_STATUS IMA_VMW_CheckSupportedParameterLevel(uint32_t objectType, ...);
/* methods receives IMA_AUTHMETHOD_ values and count receives how many were written. */
DRELMO_API IMA_STATUS IMA_VMW_GetSupportedMutualAuthMethods(IMA_OID oid, uint32_t settableOnly, uint32_t *count,
                                                            uint32_t *methods);
DRELMO_API IMA_STATUS IMA_VMW_SetMutualAuthMethods(IMA_OID oid, uint32_t count, const uint32_t *methods);
DRELMO_API IMA_STATUS IMA_PersistHbaParameters(IMA_OID hbaId);
DRELMO_API IMA_STATUS IMA_VMW_SetDebugLevel(uint32_t level);

/* ---- HBA and node objects ---- */

DRELMO_API IMA_STATUS IMA_GetPhbaOidList(IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_GetLnpOidList(IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_GetLhbaOidList(IMA_OID_LIST **list);
/* Lists the logical HBAs under the one physical HBA named by phbaId, where IMA_GetLhbaOidList
   takes no id. */
DRELMO_API IMA_STATUS IMA_VMW_GetLhbaOidList(IMA_OID phbaId, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_GetPhbaProperties(IMA_OID phbaId, IMA_PHBA_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_VMW_GetPhbaProperties(IMA_OID phbaId, IMA_PHBA_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_GetPhbaStatus(IMA_OID phbaId, uint32_t *status);
DRELMO_API IMA_STATUS IMA_GetLhbaProperties(IMA_OID lhbaId, IMA_LHBA_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_VMW_GetLhbaProperties(IMA_OID lhbaId, IMA_LHBA_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_VMW_GetNodeProperties(IMA_OID hbaId, IMA_NODE_PROPERTIES *props);
/* name is a 0-ended UTF-32 text. IMA_NODE_PROPERTIES reports the name in a 224-unit field and the
   alias in a 256-unit one. */
DRELMO_API IMA_STATUS IMA_VMW_SetNodeName(IMA_OID hbaId, const IMA_WCHAR *name);
DRELMO_API IMA_STATUS IMA_VMW_SetNodeAlias(IMA_OID hbaId, const IMA_WCHAR *alias);
/* fileName is a 0-ended UTF-32 text like the other wide-text arguments. */
DRELMO_API IMA_STATUS IMA_PhbaDownload(IMA_OID phbaId, uint32_t imageType, const IMA_WCHAR *fileName);

/* ---- network ports, portals and IP settings ---- */

DRELMO_API IMA_STATUS IMA_GetPnpOidList(IMA_OID oid, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_GetNetworkPortalOidList(IMA_OID lnpId, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_VMW_GetNetworkPortalOidList(IMA_OID oid, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_VMW_GetLnpOidList(IMA_OID oid, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_GetNetworkPortalProperties(IMA_OID portalId, IMA_NETWORK_PORTAL_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_VMW_GetNetworkPortalProperties(IMA_OID oid, IMA_NETWORK_PORTAL_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_GetLnpProperties(IMA_OID lnpId, IMA_LNP_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_VMW_GetLnpProperties(IMA_OID lnpId, IMA_VMW_LNP_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_GetPnpProperties(IMA_OID pnpId, IMA_PNP_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_VMW_GetPnpProperties(IMA_OID pnpId, IMA_VMW_PNP_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_GetIpProperties(IMA_OID pnpId, IMA_IP_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_VMW_GetIpProperties(IMA_OID oid, IMA_IP_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_GetNetworkPortStatus(IMA_OID portId, uint32_t *status);
DRELMO_API IMA_STATUS IMA_VMW_GetMtuProperties(IMA_OID phbaId, IMA_VMW_MTU_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_VMW_GetArpRedirectProperties(IMA_OID phbaId, IMA_VMW_ARP_REDIRECT_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_SetIpConfigMethod(IMA_OID pnpId, uint32_t enableDhcp);
/* The 20-byte address is passed by value, so the callee gets its own copy.
   IMA_SetNetworkPortalIpAddress instead takes a pointer. */
DRELMO_API IMA_STATUS IMA_SetSubnetMask(IMA_OID oid, IMA_IP_ADDRESS subnetMask);
DRELMO_API IMA_STATUS IMA_VMW_SetSubnetMask(IMA_OID oid, IMA_IP_ADDRESS subnetMask);
DRELMO_API IMA_STATUS IMA_SetDefaultGateway(IMA_OID oid, IMA_IP_ADDRESS gateway);
DRELMO_API IMA_STATUS IMA_VMW_SetDefaultGateway(IMA_OID oid, IMA_IP_ADDRESS gateway);
/* address is read through the pointer; the caller keeps ownership of the record. */
DRELMO_API IMA_STATUS IMA_SetNetworkPortalIpAddress(IMA_OID portalId, const IMA_IP_ADDRESS *address);
DRELMO_API IMA_STATUS IMA_VMW_SetNetworkPortalIpAddress(IMA_OID phbaId, const IMA_IP_ADDRESS *address);
DRELMO_API IMA_STATUS IMA_VMW_SetMtu(IMA_OID phbaId, uint32_t mtu);
DRELMO_API IMA_STATUS IMA_VMW_SetArpRedirect(IMA_OID phbaId, uint32_t enable);

/* ---- login parameters and digests ---- */

DRELMO_API IMA_STATUS IMA_GetMaxConnectionsProperties(IMA_OID oid, IMA_MIN_MAX_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetMaxRecvDataSegmentLengthProperties(IMA_OID oid, IMA_MIN_MAX_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetMaxOutstandingR2TProperties(IMA_OID oid, IMA_MIN_MAX_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetMaxBurstLengthProperties(IMA_OID oid, IMA_MIN_MAX_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetFirstBurstLengthProperties(IMA_OID oid, IMA_MIN_MAX_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetErrorRecoveryLevelProperties(IMA_OID oid, IMA_MIN_MAX_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetDefaultTime2WaitProperties(IMA_OID oid, IMA_MIN_MAX_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetDefaultTime2RetainProperties(IMA_OID oid, IMA_MIN_MAX_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetInitialR2TProperties(IMA_OID oid, IMA_BOOL_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetImmediateDataProperties(IMA_OID oid, IMA_BOOL_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetDataSequenceInOrderProperties(IMA_OID oid, IMA_BOOL_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetDataPduInOrderProperties(IMA_OID oid, IMA_BOOL_VALUE *props);
DRELMO_API IMA_STATUS IMA_SetMaxConnections(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetMaxRecvDataSegmentLength(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetMaxOutstandingR2T(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetMaxBurstLength(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetFirstBurstLength(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetErrorRecoveryLevel(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetDefaultTime2Wait(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetDefaultTime2Retain(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetInitialR2T(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetDataSequenceInOrder(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetDataPduInOrder(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetOFMarkerProperties(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetIFMarkerProperties(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetOFMarkIntProperties(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_SetIFMarkIntProperties(IMA_OID oid, uint32_t value);
DRELMO_API IMA_STATUS IMA_GetOFMarkIntProperties(IMA_OID oid, IMA_MIN_MAX_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetIFMarkIntProperties(IMA_OID oid, IMA_MIN_MAX_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetOFMarkerProperties(IMA_OID oid, IMA_BOOL_VALUE *props);
DRELMO_API IMA_STATUS IMA_GetIFMarkerProperties(IMA_OID oid, IMA_BOOL_VALUE *props);
DRELMO_API IMA_STATUS IMA_SetImmediateData(IMA_OID oid, uint32_t value);
/* digests holds count IMA_DIGEST_ values. For example, count 2 with {1, 0} lists CRC32C and no
   digest. */
DRELMO_API IMA_STATUS IMA_SetHeaderDigestValues(IMA_OID oid, uint32_t count, const uint32_t *digests);
DRELMO_API IMA_STATUS IMA_SetDataDigestValues(IMA_OID oid, uint32_t count, const uint32_t *digests);
DRELMO_API IMA_STATUS IMA_VMW_SetHeaderDigest(IMA_OID oid, uint32_t count, const uint32_t *digests);
DRELMO_API IMA_STATUS IMA_VMW_SetDataDigest(IMA_OID oid, uint32_t count, const uint32_t *digests);
/* digests: room for at least two entries. */
DRELMO_API IMA_STATUS IMA_VMW_GetHeaderDigest(IMA_OID oid, uint32_t *count, uint32_t *digests);
DRELMO_API IMA_STATUS IMA_VMW_GetDataDigest(IMA_OID oid, uint32_t *count, uint32_t *digests);
DRELMO_API IMA_STATUS IMA_GetDigestProperties(IMA_OID oid, IMA_DIGEST_PROPERTIES *props);

/* ---- CHAP authentication ---- */

/* methods: room for two entries. */
DRELMO_API IMA_STATUS IMA_GetSupportedAuthMethods(IMA_OID lhbaId, uint32_t settableOnly, uint32_t *count,
                                                  uint32_t *methods);
/* Has the same parameter shape as IMA_GetSupportedAuthMethods but takes an id of any type rather
   than only a logical HBA. */
DRELMO_API IMA_STATUS IMA_VMW_GetSupportedAuthMethods(IMA_OID oid, uint32_t settableOnly, uint32_t *count,
                                                      uint32_t *methods);
DRELMO_API IMA_STATUS IMA_GetInUseInitiatorAuthMethods(IMA_OID lhbaId, uint32_t *count, uint32_t *methods);
DRELMO_API IMA_STATUS IMA_VMW_GetInUseInitiatorLocalAuthMethods(IMA_OID oid, uint32_t *count, uint32_t *methods);
DRELMO_API IMA_STATUS IMA_SetInitiatorAuthMethods(IMA_OID lhbaId, uint32_t count, const uint32_t *methods);
DRELMO_API IMA_STATUS IMA_VMW_SetInitiatorAuthMethods(IMA_OID oid, uint32_t count, const uint32_t *methods);
/* parms must span the whole 12296-byte union. chapParms is the only named member besides reserved. */
DRELMO_API IMA_STATUS IMA_SetInitiatorAuthParms(IMA_OID lhbaId, uint32_t method, const IMA_INITIATOR_AUTHPARMS *parms);
/* Adds an enable word to the parameter set, unlike IMA_SetInitiatorAuthParms. */
DRELMO_API IMA_STATUS IMA_SetInitiatorLocalAuthParms(IMA_OID oid, uint32_t method, const IMA_INITIATOR_AUTHPARMS *parms,
                                                     uint32_t enable);
DRELMO_API IMA_STATUS IMA_VMW_SetInitiatorAuthParms(IMA_OID oid, uint32_t method, const IMA_INITIATOR_AUTHPARMS *parms);
DRELMO_API IMA_STATUS IMA_AddLhbaMutualAuthParms(IMA_OID lhbaId, uint32_t method, const IMA_INITIATOR_AUTHPARMS *parms);
DRELMO_API IMA_STATUS IMA_VMW_SetMutualAuthParms(IMA_OID oid, uint32_t method, const IMA_INITIATOR_AUTHPARMS *parms);
DRELMO_API IMA_STATUS IMA_SetMutualLocalAuth(IMA_OID oid, uint32_t method, uint32_t enable);
DRELMO_API IMA_STATUS IMA_SetMutualLocalAuthParms(IMA_OID oid, uint32_t method, const IMA_INITIATOR_AUTHPARMS *parms,
                                                  uint32_t enable);
DRELMO_API IMA_STATUS IMA_RemoveLhbaMutualAuthParms(IMA_OID lhbaId, uint32_t method,
                                                    const IMA_INITIATOR_AUTHPARMS *parms);
DRELMO_API IMA_STATUS IMA_GetInitiatorAuthParms(IMA_OID oid, uint32_t method, IMA_INITIATOR_AUTHPARMS *parms);
DRELMO_API IMA_STATUS IMA_GetInitiatorLocalAuthParms(IMA_OID oid, uint32_t method, uint32_t *inUseMethod,
                                                     IMA_INITIATOR_AUTHPARMS *parms);
DRELMO_API IMA_STATUS IMA_VMW_GetMutualAuthParms(IMA_OID oid, uint32_t method, IMA_INITIATOR_AUTHPARMS *parms);
DRELMO_API IMA_STATUS IMA_GetMutualLocalAuthParms(IMA_OID oid, uint32_t method, IMA_INITIATOR_AUTHPARMS *parms);
/* On success *list receives a block of count parameter sets, sized 4 + 12296 × count bytes. */
DRELMO_API IMA_STATUS IMA_GetLhbaMutualAuthParmsList(IMA_OID lhbaId, uint32_t method,
                                                     IMA_LHBA_MUTUAL_AUTHPARMS_LIST **list);

/* ---- discovery addresses, targets, sessions, connections and LUs ----
 * Served from the logical HBA's send-target portals, targets, target
 * portals, sessions and LUNs. IMA_SetStaticDiscovery, IMA_SetSlpDiscovery,
 * IMA_SetIsnsDiscovery and IMA_LuReportLuns answer IMA_ERROR_NOT_SUPPORTED
 * once their arguments and object id have passed their checks. */

DRELMO_API IMA_STATUS IMA_AddDiscoveryAddress(IMA_OID oid, IMA_TARGET_ADDRESS address, IMA_OID *discoveryAddressId);
/* Takes the id written to *discoveryAddressId by IMA_AddDiscoveryAddress. */
DRELMO_API IMA_STATUS IMA_RemoveDiscoveryAddress(IMA_OID discoveryAddressId);
DRELMO_API IMA_STATUS IMA_GetDiscoveryAddressOidList(IMA_OID oid, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_GetDiscoveryAddressProperties(IMA_OID discoveryAddressId,
                                                        IMA_DISCOVERY_ADDRESS_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_GetDiscoveryProperties(IMA_OID oid, IMA_DISCOVERY_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_SetStaticDiscovery(IMA_OID oid, uint32_t enable);
DRELMO_API IMA_STATUS IMA_SetSlpDiscovery(IMA_OID oid, uint32_t enable);
/* host points to an IMA_HOST_ID whose hostNameFlag chooses between its IP address and its host
   name. */
DRELMO_API IMA_STATUS IMA_SetIsnsDiscovery(IMA_OID oid, uint32_t enable, uint32_t method, const IMA_HOST_ID *host);
DRELMO_API IMA_STATUS IMA_VMW_Rediscover(IMA_OID oid);
DRELMO_API IMA_STATUS IMA_VMW_GetDiscoveryStatus(IMA_OID phbaId, uint32_t *status);
DRELMO_API IMA_STATUS IMA_GetTargetOidList(IMA_OID oid, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_VMW_GetTargetOidList(IMA_OID oid, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_GetTargetProperties(IMA_OID targetId, IMA_TARGET_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_GetStaticDiscoveryTargetOidList(IMA_OID oid, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_VMW_GetStaticDiscoveryTargetOidList(IMA_OID oid, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_GetStaticDiscoveryTargetProperties(IMA_OID oid,
                                                             IMA_STATIC_DISCOVERY_TARGET_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_VMW_GetStaticDiscoveryTargetProperties(IMA_OID oid,
                                                                 IMA_STATIC_DISCOVERY_TARGET_PROPERTIES *props);
/* The 1936-byte target record is passed by value. The id of the new entry comes back through
   *targetId, for use with IMA_RemoveStaticDiscoveryTarget. */
DRELMO_API IMA_STATUS IMA_AddStaticDiscoveryTarget(IMA_OID oid, IMA_STATIC_DISCOVERY_TARGET target, IMA_OID *targetId);
DRELMO_API IMA_STATUS IMA_RemoveStaticDiscoveryTarget(IMA_OID oid);
/* On success *keys receives a block of addressKeyCount keys, one per target portal, sized 4 + 36 ×
   addressKeyCount bytes. */
DRELMO_API IMA_STATUS IMA_GetAddressKeys(IMA_OID oid, IMA_ADDRESS_KEYS **keys);
DRELMO_API IMA_STATUS IMA_GetSessionOidList(IMA_OID oid, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_GetSessionProperties(IMA_OID sessionId, IMA_SESSION_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_VMW_AddSession(IMA_OID oid);
DRELMO_API IMA_STATUS IMA_VMW_RemoveSession(IMA_OID oid);
DRELMO_API IMA_STATUS IMA_GetConnectionOidList(IMA_OID sessionId, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_GetConnectionProperties(IMA_OID connectionId, IMA_CONNECTION_PROPERTIES *props);
/* Fills the three 24-byte addresses and the state word of a connection given by its id. */
DRELMO_API IMA_STATUS IMA_VMW_GetConnectionStatus(IMA_OID connectionId, IMA_VMW_CONNECTION_STATUS *status);
DRELMO_API IMA_STATUS IMA_GetLuOidList(IMA_OID oid, IMA_OID_LIST **list);
DRELMO_API IMA_STATUS IMA_GetLuProperties(IMA_OID luId, IMA_LU_PROPERTIES *props);
DRELMO_API IMA_STATUS IMA_LuReportLuns(IMA_OID oid, uint32_t sendToWellKnownLun, uint8_t selectReport, void *buffer,
                                       uint32_t *bufferLength, uint8_t *senseBuffer, uint32_t *senseLength);
/* Logs in to every portal of the target (a Target group's tag) that has no
 * live session. */
DRELMO_API IMA_STATUS IMA_check_session_status(uint32_t targetTag);

#ifdef __cplusplus
}
#endif

#endif
