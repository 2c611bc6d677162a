/* Library start-up and adapter discovery, teardown and the client hooks. */
#include "backend/orsa_backend.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "backend/orsa_discovery_io.h"
#include "backend/orsa_extlog.h"
#include "backend/orsa_handler_util.h"
#include "backend/orsa_host.h"
#include "backend/orsa_identity.h"
#include "backend/orsa_nicprops.h"
#include "backend/orsa_propertyutil.h"
#include "backend/orsa_vpd.h"
#include "config/config_startup.h"
#include "iscsi/iscsi_persist.h"
#include "maintenance/maint_startup.h"
#include "schema/bootstrap.h"
#include "schema/builders.h"
#include "tree/hm_engine.h"
#include "tree/hm_lookup.h"
#include "tree/orsa_api.h"
#include "tree/orsa_entry.h"

namespace {

#define LOG(level, ...) pdebug(ORSA_LOG_CAT_OTHER, level, __VA_ARGS__)

/* Walks the instances of one kind below a parent, lowest number first. */
template <typename Fn>
void for_each_instance(HmNode *parent, const char *kind, Fn fn)
{
    for (HmNode *n = get_first_instance(parent, kind); n != nullptr;) {
        HmNode *next = hm_next_instance(n);
        if (!fn(n))
            break;
        n = next;
    }
}

// Builds the group label from the decimal adapter number, keeping at most 20 of its characters, so
// "2" becomes "Kalderstone2". That label is looked up directly under ROOT. The result is nullptr
// when no such controller exists.
HmNode *controller_by_number(const char *number)
{
    char label[HM_NAME_SIZE];
    snprintf(label, sizeof label, "Kalderstone%.20s", number);
    return internal_get_node(&ROOT, label, HM_KIND_GROUP);
}

// The function's instance number is stored in a one-u32 block that becomes the physical HBA's
// nhandle. backend_client_init later reads it back to refresh the NIC interface name. If the
// allocation fails, nhandle is left as it was and false tells add_phba to skip the function.
bool attach_record(HmNode *phba, u32 instance)
{
    u32 *record = (u32 *)orsa_dmalloc(sizeof(u32));
    if (record == nullptr) {
        LOG(ORSA_LOG_ERROR, "%s:Failed to allocate memory of nhandle.\n", __func__);
        return false;
    }
    *record = instance;
    HM_GROUP(phba)->nhandle = record;
    return true;
}

/* Controllers (bit: instance number) made by a function whose controller
 * attributes the adapter refused: they have no serial number of their own,
 * so the adapter's later functions are matched to them by PCI bus and
 * device, and the first of those that has its attributes fills them in.
 * Cleared by each discovery. */
u32 controllers_without_attributes;

// Only instance numbers 0 to 31 have a bit, so any other number counts as known. Example: with the
// mask at 0b1000, controller 3 answers false and every other controller answers true.
bool attributes_known(HmNode *ks)
{
    i32 n = hm_instance_number(ks);
    return n < 0 || n >= 32 || (controllers_without_attributes & (1u << n)) == 0;
}

// The new controller's protocol is recorded under its instance number, and the management service
// is started on the function's port before its attributes are stored. When the attributes were
// refused (status nonzero), the controller's bit is set: for n = 2 the mask gains 4.
HmNode *new_controller(u32 instance, u32 protocol, u8 *attrs, u32 attributes_status)
{
    HmNode *ks = initialize_Kalderstone(&ROOT, nullptr, nullptr, nullptr);
    if (ks == nullptr) {
        LOG(ORSA_LOG_ERROR, "%s:Failed to initialize adapter node.\n", __func__);
        return nullptr;
    }
    LOG(ORSA_LOG_INFO, "%s:initialized controller %d\n", __func__, (int)hm_instance_number(ks));
    set_protocol(hm_instance_number(ks), protocol);
    ioctl_start_management_service(OrsaPort{instance, (i32)protocol}, nullptr, 0, 0);
    ORSA_update_cntr_attribs(ks, attrs, attributes_status);
    i32 n = hm_instance_number(ks);
    if (attributes_status != 0 && n >= 0 && n < 32)
        controllers_without_attributes |= 1u << n;
    return ks;
}

/* A function of a controller that has no attributes yet brings them. */
void fill_controller_attributes(HmNode *ks, u8 *attrs, u32 attributes_status)
{
    // Nothing is done when the controller already has attributes or when this function's
    // attributes were refused as well.
    if (attributes_known(ks) || attributes_status != 0)
        return;
    // A serial number the Pivard's OEM parameters hide stays hidden.
    char serial[HM_VALUE_SIZE] = "";
    internal_get_property(ks, "SerialNumber", serial);
    ORSA_update_cntr_attribs(ks, attrs, 0);
    if (strcmp(serial, "N/A") == 0)
        set_prop_val(ks, "SerialNumber", "N/A");
    // attributes_known returned false, so the number is within 0 to 31 and the shift stays in
    // range. From now on, functions are matched to this controller by serial number again.
    controllers_without_attributes &= ~(1u << hm_instance_number(ks));
}

/* PCI address texts of a function, "0x%x" like the tree keeps them. */
struct FunctionAddress {
    // Each byte printed as "0x%x" is at most "0xff", which fits 16 bytes. The serial number is cut
    // to 32 characters, which fits 40 with its NUL.
    char bus[16], device[16], function[16], serial[40];
};

// With attributes, every text comes from the attribute bytes. Without them, bus, device and
// function come from the NIC function table entry of the same instance, and the serial becomes
// "0". The callers read "0" as no serial and compare by bus and device instead. Instances outside
// 1 to ORSA_MAX_FUNCTIONS - 1 give false.
bool function_address(u32 instance, const u8 *attrs, u32 attributes_status, FunctionAddress *a)
{
    if (attributes_status == 0) {
        snprintf(a->bus, sizeof a->bus, "0x%x", attrs[ORSA_ATTR_BUS]);
        snprintf(a->device, sizeof a->device, "0x%x", attrs[ORSA_ATTR_DEVICE]);
        snprintf(a->function, sizeof a->function, "0x%x", attrs[ORSA_ATTR_FUNCTION]);
        snprintf(a->serial, sizeof a->serial, "%.32s", (const char *)attrs + ORSA_ATTR_SERIAL);
        return true;
    }
    if (instance < 1 || instance >= ORSA_MAX_FUNCTIONS)
        return false;
    const auto &f = orsa_glob.NicFunctionTable[instance];
    snprintf(a->bus, sizeof a->bus, "0x%x", f.bus);
    snprintf(a->device, sizeof a->device, "0x%x", f.device);
    snprintf(a->function, sizeof a->function, "0x%x", f.function);
    snprintf(a->serial, sizeof a->serial, "0");
    return true;
}

// Returns the rebuild's result; nonzero means the tree was not rebuilt.
u32 rebuild_tree(void)
{
    /* The stale tree's road: a rebuild that fails leaves the tree marked
     * stale, and the next entry builds it again. */
    orsa_hierarchy_stale = 1;
    return orsa_rebuild_stale_hierarchy();
}

/* The controller group of a function found by enumeration: the existing one
 * with the same adapter number, else a new one; nullptr to skip the function. */
HmNode *controller_for(u32 instance, u32 protocol, u8 *attrs, u32 attributes_status, const char *caller)
{
    char number[HM_VALUE_SIZE] = "";
    // Both lookups answer 1 when an existing controller matched (number then holds its instance
    // number as text) and 0 when none did. The iSCSI lookup also answers 2 when the function's PCI
    // address could not be read.
    u32 r = protocol == ORSA_PROTO_ISCSI ? ORSA_get_iscsi_node_info(instance, number, attrs, attributes_status)
                                         : ORSA_get_nic_node_info(instance, number, attrs, attributes_status);
    // A match whose controller group has vanished also gives nullptr, so the function is skipped
    // rather than given a second controller.
    if (r == 1) {
        HmNode *ks = controller_by_number(number);
        if (ks == nullptr)
            LOG(ORSA_LOG_ERROR, "%s:Adapter node not found.\n", caller);
        else
            fill_controller_attributes(ks, attrs, attributes_status);
        return ks;
    }
    if (r == 0)
        return new_controller(instance, protocol, attrs, attributes_status);
    // Any other answer, such as 2 from an unreadable iSCSI address, skips the function.
    return nullptr;
}

/* Adds the function's physical HBA under ks, ties it to the function and
 * fills its driver, VPD and factory MAC properties; nullptr to skip it. */
HmNode *add_phba(HmNode *ks, u32 instance, u32 protocol, u8 *attrs, u32 attributes_status, const char *caller)
{
    bool iscsi = protocol == ORSA_PROTO_ISCSI;
    HmNode *phba = iscsi ? initialize_iSCSIPhysicalHBA(ks, nullptr, nullptr, nullptr)
                         : initialize_NICPhysicalHBA(ks, nullptr, nullptr, nullptr);
    if (phba == nullptr) {
        LOG(ORSA_LOG_ERROR, "%s:Failed to initialize iscsi phba.\n", caller);
        return nullptr;
    }
    LOG(ORSA_LOG_INFO, "%s:initialized %s PHBA %d\n", caller, iscsi ? "iSCSI" : "NIC", (int)hm_instance_number(phba));
    // The record is attached before the property fillers run. The fillers' own results are not
    // checked, so a phba is returned even if some of its properties stayed unset.
    if (!attach_record(phba, instance))
        return nullptr;
    ORSA_update_driver_attribs(instance, phba, protocol, attrs, attributes_status);
    ORSA_update_vpd_data(phba, instance, protocol);
    ORSA_update_fd_mac(instance, phba, protocol);
    return phba;
}

}  // namespace

/* ---- identity of a function ---- */

u32 ORSA_get_iscsi_node_info(u32 instance, char *adapter, u8 *attrs, u32 attributes_status)
{
    // With no controller in the tree yet, 0 sends controller_for to make the first one.
    if (get_first_instance(&ROOT, "Kalderstone") == nullptr) {
        LOG(ORSA_LOG_INFO, "%s:Adapter node not found.\n", __func__);
        return 0;
    }
    FunctionAddress fa;
    if (!function_address(instance, attrs, attributes_status, &fa)) {
        LOG(ORSA_LOG_ERROR, "%s:Failed to get PCI information.\n", __func__);
        return 2;
    }
    LOG(ORSA_LOG_DEBUG, "%s:ks_port_number = %d,bus = %s,device = %s,function = %s and asn = %s\n", __func__,
        (int)instance, fa.bus, fa.device, fa.function, fa.serial);
    u32 result = 0;
    // A controller that cannot be compared (no iSCSI function, or its
    // address unreadable) is passed over: the controllers after it may still
    // be this function's.
    for_each_instance(&ROOT, "Kalderstone", [&](HmNode *ks) {
        HmNode *phba = get_first_instance(ks, "iSCSIPhysicalHBA");
        if (phba == nullptr) {
            LOG(ORSA_LOG_DEBUG, "%s:Kalderstone%d has no iSCSI PHBA.\n", __func__, (int)hm_instance_number(ks));
            return true;
        }
        HmNode *pci = internal_get_node(phba, "PCI", HM_KIND_GROUP);
        if (pci == nullptr) {
            LOG(ORSA_LOG_ERROR, "%s:Failed to get PCI node.\n", __func__);
            return true;
        }
        char bus[HM_VALUE_SIZE], dev[HM_VALUE_SIZE], fun[HM_VALUE_SIZE], serial[HM_VALUE_SIZE];
        if (internal_get_property(pci, "BusNumber", bus) != 0 || internal_get_property(pci, "DeviceNumber", dev) != 0 ||
            internal_get_property(pci, "FunctionNumber", fun) != 0 ||
            internal_get_property(ks, "SerialNumber", serial) != 0) {
            LOG(ORSA_LOG_ERROR, "%s:Failed to get PCI information from iSCSI PHBA group.\n", __func__);
            return true;
        }
        LOG(ORSA_LOG_DEBUG, "%s:bus = %s,device = %s,function = %s serial_number = %s\n", __func__, bus, dev, fun,
            serial);
        // A function that brought its own serial is matched by bus and serial, unless the
        // controller still lacks attributes. Otherwise bus and device are compared. Example: a
        // function without attributes has serial "0", so its "0x3"/"0x0" must equal the tree's
        // BusNumber and DeviceNumber; strcasecmp lets "0xA" equal "0xa".
        bool by_serial = strcmp(fa.serial, "0") != 0 && attributes_known(ks);
        bool match = by_serial ? (strcasecmp(fa.bus, bus) == 0 && strcasecmp(fa.serial, serial) == 0)
                               : (strcasecmp(fa.bus, bus) == 0 && strcasecmp(fa.device, dev) == 0);
        if (!match)
            return true;
        // The caller's buffer is HM_VALUE_SIZE bytes (controller_for's number). It receives the
        // decimal instance number that controller_by_number turns back into "Kalderstone<n>".
        snprintf(adapter, HM_VALUE_SIZE, "%d", (int)hm_instance_number(ks));
        LOG(ORSA_LOG_INFO, "%s:%s:%s belongs to adapter Kalderstone%d.\n", __func__, fa.bus, fa.device,
            (int)hm_instance_number(ks));
        result = 1;
        // The first match ends the walk, so a function joins the lowest-numbered matching
        // controller.
        return false;
    });
    return result;
}

u32 ORSA_get_nic_node_info(u32 instance, char *adapter, u8 *attrs, u32 attributes_status)
{
    if (get_first_instance(&ROOT, "Kalderstone") == nullptr) {
        LOG(ORSA_LOG_INFO, "%s:Adapter node not found.\n", __func__);
        return 0;
    }
    FunctionAddress fa;
    if (!function_address(instance, attrs, attributes_status, &fa)) {
        // An unreadable NIC address becomes "0" throughout. The serial "0" then forces a bus and
        // device comparison against "0".
        snprintf(fa.bus, sizeof fa.bus, "0");
        snprintf(fa.device, sizeof fa.device, "0");
        snprintf(fa.function, sizeof fa.function, "0");
        snprintf(fa.serial, sizeof fa.serial, "0");
    }
    LOG(ORSA_LOG_DEBUG, "%s:ks_port_number = %d,bus = %s,device = %s,function = %s,asn = %s\n", __func__,
        (int)instance, fa.bus, fa.device, fa.function, fa.serial);
    u32 result = 0;
    // As for an iSCSI function, a controller that cannot be compared is
    // passed over.
    for_each_instance(&ROOT, "Kalderstone", [&](HmNode *ks) {
        // The iSCSI PHBA's PCI group is preferred, so a NIC function can join the controller that
        // an iSCSI function of the same adapter made earlier. The NIC PHBA is used only when a
        // controller has no iSCSI PHBA.
        HmNode *phba = get_first_instance(ks, "iSCSIPhysicalHBA");
        if (phba == nullptr)
            phba = get_first_instance(ks, "NICPhysicalHBA");
        HmNode *pci = phba != nullptr ? internal_get_node(phba, "PCI", HM_KIND_GROUP) : nullptr;
        if (pci == nullptr) {
            LOG(ORSA_LOG_ERROR, "%s:Failed to get PCI node.\n", __func__);
            return true;
        }
        char bus[HM_VALUE_SIZE], dev[HM_VALUE_SIZE], serial[HM_VALUE_SIZE];
        if (internal_get_property(pci, "BusNumber", bus) != 0 || internal_get_property(pci, "DeviceNumber", dev) != 0 ||
            internal_get_property(ks, "SerialNumber", serial) != 0) {
            LOG(ORSA_LOG_ERROR, "%s:Failed to get PCI information from NIC PHBA group.\n", __func__);
            return true;
        }
        LOG(ORSA_LOG_DEBUG, "%s:bus_prop = %s,dev_prop = %s,serial_number = %s\n", __func__, bus, dev, serial);
        // A serial stored as "N/A" (hidden by the OEM parameters) cannot be compared either, so
        // such controllers are also matched by bus and device.
        bool by_serial = strcmp(fa.serial, "0") != 0 && strcasecmp(serial, "N/A") != 0 && attributes_known(ks);
        bool match = by_serial ? (strcasecmp(fa.bus, bus) == 0 && strcasecmp(fa.serial, serial) == 0)
                               : (strcasecmp(fa.bus, bus) == 0 && strcasecmp(fa.device, dev) == 0);
        if (!match)
            return true;
        snprintf(adapter, HM_VALUE_SIZE, "%d", (int)hm_instance_number(ks));
        LOG(ORSA_LOG_INFO, "%s:%s:%s belongs to adapter Kalderstone%d.\n", __func__, fa.bus, fa.device,
            (int)hm_instance_number(ks));
        result = 1;
        return false;
    });
    return result;
}

u32 ORSA_update_driver_attribs(u32 instance, HmNode *phba, u32 protocol, u8 *a, u32 attributes_status)
{
    // Instance runs from 1 to ORSA_MAX_FUNCTIONS inclusive here. The iSCSI tables below are
    // indexed from 0 (instance - 1), while the NIC function table is indexed by the instance
    // itself.
    if (phba == nullptr || a == nullptr || instance < 1 || instance > ORSA_MAX_FUNCTIONS)
        return 1;
    HmNode *pci = internal_get_node(phba, "PCI", HM_KIND_GROUP);
    if (pci == nullptr)
        return 1;
    if (attributes_status == 0) {
        set_prop_val(pci, "VendorID", "0x%04x", orsa_rd16(a + ORSA_ATTR_PCI_VENDOR));
        set_prop_val(pci, "DeviceID", "0x%04x", orsa_rd16(a + ORSA_ATTR_PCI_DEVICE_ID));
        set_prop_val(pci, "SubsysDeviceID", "0x%04x", orsa_rd16(a + ORSA_ATTR_PCI_SUBSYS_DEVICE));
        set_prop_val(pci, "SubsysVendorID", "0x%04x", orsa_rd16(a + ORSA_ATTR_PCI_SUBSYS_VENDOR));
        set_prop_val(pci, "BusNumber", "0x%x", a[ORSA_ATTR_BUS]);
        set_prop_val(pci, "DeviceNumber", "0x%x", a[ORSA_ATTR_DEVICE]);
        set_prop_val(pci, "FunctionNumber", "0x%x", a[ORSA_ATTR_FUNCTION]);
        set_prop_val(phba, "PortNumber", "%d", a[ORSA_ATTR_PORT]);
        LOG(ORSA_LOG_DEBUG, "%s: PortNumber = %d from firmware\n", __func__, a[ORSA_ATTR_PORT]);
        if (protocol == ORSA_PROTO_ISCSI) {
            set_prop_val(pci, "DomainNumber", "0x%04x", orsa_glob.iscsi_function_table[instance - 1].domain);
            // Both versions share one byte: the low nibble is the minimum and the high nibble the
            // maximum. Example: 0x21 gives min 1 and max 2.
            set_prop_val(phba, "iSCSIVersionMin", "%d", a[ORSA_ATTR_ISCSI_VERSIONS] & 0xf);
            set_prop_val(phba, "iSCSIVersionMax", "%d", a[ORSA_ATTR_ISCSI_VERSIONS] >> 4);
            // Bit 0x2 of the instance flags replaces the firmware LDTO with "N/A".
            if (orsa_glob.iscsi_inst_flags[instance - 1] & 0x2)
                set_prop_val(phba, "LDTO", "N/A");
            else
                set_prop_val(phba, "LDTO", "%d", orsa_rd16(a + ORSA_ATTR_LDTO));
            set_prop_val(phba, "DefaultETO", "%d", (int)orsa_rd32(a + ORSA_ATTR_DEFAULT_ETO));
            set_prop_val(phba, "MaxCDBLength", "%d", orsa_rd16(a + ORSA_ATTR_MAX_CDB));
        }
    }
    if (protocol == ORSA_PROTO_NIC) {
        // The NIC table is indexed by the instance itself, so the instance must stay below
        // ORSA_MAX_FUNCTIONS even though the check at the top allowed it to equal that bound.
        if (instance >= ORSA_MAX_FUNCTIONS)
            return 1;
        const auto &f = orsa_glob.NicFunctionTable[instance];
        set_prop_val(pci, "DomainNumber", "0x%04x", f.domain);
        // Without attributes the PCI location comes from the NIC function table, so the tree still
        // holds the bus and device that ORSA_get_nic_node_info compares.
        if (attributes_status != 0) {
            set_prop_val(pci, "BusNumber", "0x%x", f.bus);
            set_prop_val(pci, "DeviceNumber", "0x%x", f.device);
            set_prop_val(pci, "FunctionNumber", "0x%x", f.function);
        }
        ORSA_update_nic_port_number();
        ORSA_update_nic_ifname(phba, instance);
    }
    ORSA_get_driver_name(phba, 0, protocol);
    // Only the driver version's outcome decides the result: 1 when it failed, 0 otherwise.
    return ORSA_get_driver_version(phba, 0, 0, a, attributes_status) != 0 ? 1 : 0;
}

/* ---- enumeration ---- */

u32 ORSA_enumerate_iscsi_functions(void)
{
    // iSCSI functions without attributes are skipped outright. Every iSCSI function that goes on
    // does so with status 0, so it is always matched by its firmware data.
    for (u32 instance = 1; instance <= orsa_glob.iscsi_valid_hba && instance <= ORSA_MAX_FUNCTIONS; ++instance) {
        u8 attrs[ORSA_CNTR_ATTR_SIZE] = {};
        if (ORSA_get_cntr_attribs(instance, 0, 0, ORSA_PROTO_ISCSI, attrs) != 0) {
            LOG(ORSA_LOG_ERROR, "%s:ORSA_get_cntr_attribs failed for i = %d.\n", __func__, (int)instance - 1);
            continue;
        }
        HmNode *ks = controller_for(instance, ORSA_PROTO_ISCSI, attrs, 0, __func__);
        if (ks == nullptr)
            continue;
        HmNode *phba = add_phba(ks, instance, ORSA_PROTO_ISCSI, attrs, 0, __func__);
        if (phba == nullptr)
            continue;
    }
    return 0;
}

u32 ORSA_enumerate_nic_functions(void)
{
    // Unlike iSCSI, a NIC function whose attributes were refused still goes on. Its status is
    // passed along so that its identity and PCI data come from the NIC function table.
    for (u32 instance = 1; instance <= orsa_glob.nic_valid_hba && instance < ORSA_MAX_FUNCTIONS; ++instance) {
        ORSA_enumerate_nic_domain();
        u8 attrs[ORSA_CNTR_ATTR_SIZE] = {};
        u32 attributes_status = ORSA_get_cntr_attribs(instance, 0, 0, ORSA_PROTO_NIC, attrs);
        HmNode *ks = controller_for(instance, ORSA_PROTO_NIC, attrs, attributes_status, __func__);
        if (ks == nullptr)
            continue;
        HmNode *phba = add_phba(ks, instance, ORSA_PROTO_NIC, attrs, attributes_status, __func__);
        if (phba == nullptr)
            continue;

        // Only a controller's first physical HBA (instance number 0) asks for the OEM parameters,
        // so the check runs once per controller.
        if (hm_instance_number(phba) == 0) {
            u32 asic = get_ks_type(ks);
            LOG(ORSA_LOG_DEBUG, "%s:ks_type = %d.\n", __func__, (int)asic);
            u8 oem[ORSA_OEM_PARAMS_SIZE] = {};
            /* Asked of this NIC function, through the NIC device: its number
             * names no iSCSI function of the same adapter. */
            if (asic == ORSA_ASIC_PIVARD && ioctl_get_oem_params(orsa_nic_port(instance), oem, 0, 0) == 0) {
                LOG(ORSA_LOG_DEBUG, "%s: %d %d %d %d \n", __func__, oem[0], oem[12], oem[13], oem[0]);
                if (orsa_pivard_oem_hides_serial(oem))
                    set_prop_val(ks, "SerialNumber", "N/A");
            }
        }
        u32 vfs = 0;
        ORSA_get_nic_logicalhba(phba, instance, &vfs, 1);
        // The VF count is kept per NIC instance, using the same 1-based index as the function
        // table.
        orsa_glob.nic_vf_count[instance] = vfs;
        ORSA_check_for_vm(instance, phba, ks);
        // IsVF reflects vm_flag as it stands right after ORSA_check_for_vm. Any value other than 1
        // gives "False".
        set_prop_val(phba, "IsVF", "%s", vm_flag == 1 ? "True" : "False");
    }
    return 0;
}

/* ---- start-up and teardown ---- */

u32 backend_init(void)
{
    LOG(ORSA_LOG_INFO, "%s:Called.\n", __func__);
    LOG(ORSA_LOG_INFO, "ORSAServiceVersion   = %d.%d.%d.%d\n", 1, 0, 99, 0);
    LOG(ORSA_LOG_INFO, "ORSAHierarchyVersion = %d.%d\n", 10, 6);
    // These are filled again by the discovery below: set_port_bitmap rebuilds the port bitmap, and
    // new_controller records protocols and sets the attribute bits.
    memset(orsa_glob.port_bitmap, 0, sizeof orsa_glob.port_bitmap);
    memset(orsa_glob.controller_protocol, 0, sizeof orsa_glob.controller_protocol);
    orsa_glob.hdr_version = 0;
    controllers_without_attributes = 0;

    ORSA_config_dir_permssions();
    ORSA_save_file_configuration();

    orsa_glob.iscsi_valid_hba = os_get_port_instances(orsa_glob.iscsi_port_instances, ORSA_MAX_FUNCTIONS);
    LOG(ORSA_LOG_INFO, "%s:iscsi_valid_hba = %d\n", __func__, (int)orsa_glob.iscsi_valid_hba);
    orsa_glob.nic_valid_hba = os_get_nic_port_instances(orsa_glob.nic_port_instances, ORSA_MAX_FUNCTIONS);
    LOG(ORSA_LOG_INFO, "%s:nic_valid_hba = %d\n", __func__, (int)orsa_glob.nic_valid_hba);

    // Finding no adapter still counts as a successful start (0), with the no-adapter status left
    // for the client to read.
    if (orsa_glob.iscsi_valid_hba == 0 && orsa_glob.nic_valid_hba == 0) {
        LOG(ORSA_LOG_CRITICAL, "%s:Quorvantix Adapter Not Found.\n", __func__);
        orsa_set_last_status(ORSA_STATUS_NO_ADAPTER,
                             "Quorvantix Adapter Not found. Please make sure Talvor NIC/iSCSI drivers are installed "
                             "properly or Quorvantix adapter inserted on PCIe Slot.");
        return 0;
    }

    // A part left out for want of memory fails the whole start (the
    // bootstrap takes the tree down): nothing more is asked of the adapters
    // or written to the persistence files over a tree that misses it.
    const u32 failures = orsa_dmalloc_failures;
    ORSA_enumerate_iscsi_functions();
    ORSA_enumerate_nic_functions();
    if (orsa_no_memory_since(failures))
        return ORSA_STATUS_NO_MEMORY;
    set_port_bitmap();
    ORSA_delete_file("/scratch/ferrosul/orsa/config_prof.txt");

    // The walk stops at the first controller during which an allocation failed, and the check
    // after it then returns the no-memory status.
    for_each_instance(&ROOT, "Kalderstone", [&](HmNode *ks) {
        ORSA_get_all_eventlog(ks);
        ORSA_list_available_profiles(ks);
        ORSA_get_active_profiles(ks);
        ORSA_get_configured_profiles(ks);
        ORSA_get_link_reconfig_details(ks, 0);
        ORSA_get_port_discovery_config(ks);
        ORSA_extfat_modules(ks);
        HmNode *ncsi = internal_get_node(ks, "NCSI", HM_KIND_GROUP);
        HmNode *phba = orsa_first_phba(ks);
        if (ncsi != nullptr && phba != nullptr)
            ORSA_get_ncsi_attributes((u32)get_port_number(phba), (u32)get_phba_port_number(phba), ncsi, ncsi, 0, 1);
        ORSA_update_oem_props(ks);
        ORSA_update_available_personalities(ks);
        ORSA_update_current_personality(ks);
        ORSA_update_diagnostics_prop(ks);
        ORSA_update_cntr_additional_attribs(ks);
        return orsa_dmalloc_failures == failures;
    });
    if (orsa_no_memory_since(failures))
        return ORSA_STATUS_NO_MEMORY;

    set_prop_val(&ROOT, "ORSAServiceVersion", "%d.%d.%d.%d", 1, 0, 99, 0);
    set_prop_val(&ROOT, "ORSAHierarchyVersion", "%d.%d", 10, 6);
    // The logical HBA filler's answer is only logged; it does not fail the start.
    u32 lhba = ORSA_set_lhba_prop();
    if (lhba != 0)
        LOG(ORSA_LOG_WARNING, "%s:ORSA_set_lhba_prop answered %u: %s\n", __func__, (unsigned)lhba,
            orsa_last_status_string);
    if (orsa_no_memory_since(failures))
        return ORSA_STATUS_NO_MEMORY;
    /* The fillers' other results are not the client's concern: each one
     * logged what it could not do. */
    orsa_reset_last_status();
    return 0;
}

u32 ORSA_free_all_node_handles(void)
{
    // Handles are released for every NIC and iSCSI physical HBA and each iSCSI HBA's TCP/IP
    // configuration. Below the first logical HBA, they are released for targets' connections
    // before their session, and for LUNs.
    for_each_instance(&ROOT, "Kalderstone", [](HmNode *ks) {
        for_each_instance(ks, "NICPhysicalHBA", [](HmNode *p) {
            orsa_release_node_handle(p);
            return true;
        });
        for_each_instance(ks, "iSCSIPhysicalHBA", [](HmNode *p) {
            orsa_release_node_handle(p);
            HmNode *net = internal_get_node(p, "Network", HM_KIND_GROUP);
            if (net != nullptr)
                orsa_release_node_handle(internal_get_node(net, "TCPIPConfiguration", HM_KIND_GROUP));
            HmNode *lhba = get_first_instance(p, "LogicalHBA");
            // Only the first logical HBA of each iSCSI physical HBA is walked.
            if (lhba == nullptr)
                return true;
            for_each_instance(lhba, "Target", [](HmNode *t) {
                for_each_instance(t, "Session", [](HmNode *s) {
                    for_each_instance(s, "Connection", [](HmNode *c) {
                        orsa_release_node_handle(c);
                        return true;
                    });
                    orsa_release_node_handle(s);
                    return true;
                });
                for_each_instance(t, "LUN", [](HmNode *l) {
                    orsa_release_node_handle(l);
                    return true;
                });
                return true;
            });
            return true;
        });
        return true;
    });
    return 0;
}

void backend_exit(void)
{
    // The node handles are released while the tree is still whole, before the port instances are
    // given back.
    ORSA_free_all_node_handles();
    os_put_port_instances(orsa_glob.iscsi_port_instances, ORSA_MAX_FUNCTIONS);
    os_put_nic_port_instances(orsa_glob.nic_port_instances, ORSA_MAX_FUNCTIONS);
}

/* ---- client hooks ---- */

u32 ORSA_backend_client_bdf(u32 protocol)
{
    // Answers 1 as soon as one function's fresh attributes disagree with the tree on bus or serial
    // number. A controller with no PHBA of this kind ends the whole walk with 0, and so does any
    // PHBA whose PCI group, port or fetch is missing.
    const char *kind = protocol == ORSA_PROTO_ISCSI ? "iSCSIPhysicalHBA" : "NICPhysicalHBA";
    u32 changed = 0;
    for_each_instance(&ROOT, "Kalderstone", [&](HmNode *ks) {
        bool go_on = true;
        if (get_first_instance(ks, kind) == nullptr)
            return false;
        for_each_instance(ks, kind, [&](HmNode *phba) {
            HmNode *pci = internal_get_node(phba, "PCI", HM_KIND_GROUP);
            OrsaPort at = orsa_port_of(phba);
            u8 a[ORSA_CNTR_ATTR_SIZE] = {};
            if (pci == nullptr || at.instance == 0 ||
                ioctl_fetch_controller_attribs(at, a, 0, (u8)get_phba_port_number(phba)) != 0) {
                go_on = false;
                return false;
            }
            char bus[16], fun[16], serial[40];
            snprintf(bus, sizeof bus, "0x%x", a[ORSA_ATTR_BUS]);
            snprintf(fun, sizeof fun, "0x%x", a[ORSA_ATTR_FUNCTION]);
            snprintf(serial, sizeof serial, "%.32s", (const char *)a + ORSA_ATTR_SERIAL);
            char stored[HM_VALUE_SIZE] = "", tree_bus[HM_VALUE_SIZE] = "", tree_fun[HM_VALUE_SIZE] = "";
            internal_get_property(ks, "SerialNumber", stored);
            internal_get_property(pci, "BusNumber", tree_bus);
            internal_get_property(pci, "FunctionNumber", tree_fun);
            LOG(ORSA_LOG_DEBUG, "%s:serial_number = %s asn = %s\n", __func__, stored, serial);
            LOG(ORSA_LOG_DEBUG, "%s:bus=%s fun=%s bus_node->u.prop->val=%s fun_node->u.prop->val=%s\n", __func__, bus,
                fun, tree_bus, tree_fun);
            // No comparison is made when the firmware's serial is "0" or the stored one is "N/A".
            // Example: a controller whose serial the OEM parameters hid never reports a change
            // here, whatever its bus.
            if (strcmp(serial, "0") != 0 && strcasecmp(stored, "N/A") != 0 &&
                (strcasecmp(bus, tree_bus) != 0 || strcasecmp(serial, stored) != 0)) {
                changed = 1;
                go_on = false;
                return false;
            }
            return true;
        });
        return go_on;
    });
    return changed;
}

u32 backend_client_init(i32 clients)
try {
    ORSA_ENTRY_LOCK();
    if (!orsa_library_is_open(__func__))
        return 1;
    orsa_reset_last_status();
    /* A tree whose rebuild failed at an earlier entry is built first. */
    if (orsa_rebuild_stale_hierarchy() != 0)
        return 1;
    // Only the first client runs the change checks below; later ones return at once.
    if (clients > 1)
        return 0;
    /* The drivers may keep changing under us: a few rounds, then give up. A
     * check that ran out of memory cannot tell a changed adapter from an
     * unchanged one: unless a rebuild followed it (a tree built afresh
     * reads everything again), the hook answers the no-memory status. */
    u32 failures = orsa_dmalloc_failures;
    // After a successful rebuild the no-memory baseline moves up, so failures from the checks
    // before it no longer count.
    auto rebuilt = [&failures] {
        if (rebuild_tree() != 0)
            return false;
        failures = orsa_dmalloc_failures;
        return true;
    };
    bool settled = false;
    // Each round gives the port instances back and takes them again. A count unlike the one found
    // at start-up, or a changed adapter, rebuilds the tree and starts a new round.
    for (u32 round = 0; round < ORSA_CLIENT_INIT_ROUNDS && !settled; ++round) {
        os_put_port_instances(orsa_glob.iscsi_port_instances, ORSA_MAX_FUNCTIONS);
        u32 n = os_get_port_instances(orsa_glob.iscsi_port_instances, ORSA_MAX_FUNCTIONS);
        if (n != orsa_glob.iscsi_valid_hba) {
            LOG(ORSA_LOG_CRITICAL, "%s:There is a change in ORSA iSCSI hierarchy.\n", __func__);
            if (!rebuilt())
                return 1;
            continue;
        }
        os_put_nic_port_instances(orsa_glob.nic_port_instances, ORSA_MAX_FUNCTIONS);
        n = os_get_nic_port_instances(orsa_glob.nic_port_instances, ORSA_MAX_FUNCTIONS);
        if (n != orsa_glob.nic_valid_hba) {
            LOG(ORSA_LOG_CRITICAL, "%s:There is a change in ORSA NIC hierarchy.\n", __func__);
            if (!rebuilt())
                return 1;
            continue;
        }
        if (orsa_glob.iscsi_valid_hba > 0) {
            if (ORSA_backend_client_bdf(ORSA_PROTO_ISCSI) == 0) {
                ORSA_refresh_backend_client_iscsi_tgts();
            } else {
                if (!rebuilt())
                    return 1;
                continue;
            }
        }
        // Without NIC functions the hook ends here: with iSCSI functions present it succeeds
        // (skipping the interface refresh below), and with none it reports that there is no
        // controller.
        if (orsa_glob.nic_valid_hba == 0) {
            if (orsa_glob.iscsi_valid_hba > 0)
                return orsa_no_memory_since(failures) ? ORSA_STATUS_NO_MEMORY : 0;
            orsa_set_last_status(ORSA_STATUS_NO_CONTROLLER, "System has no controller.");
            return 1;
        }
        if (ORSA_backend_client_bdf(ORSA_PROTO_NIC) != 0) {
            if (!rebuilt())
                return 1;
            continue;
        }
        settled = true;
    }
    // Reached only when every round ended in a rebuild.
    if (!settled) {
        orsa_set_last_status(ORSA_FAILURE, "The adapters kept changing while the library started. Please retry.");
        return 1;
    }
    if (get_first_instance(&ROOT, "Kalderstone") == nullptr)
        return 1;
    for_each_instance(&ROOT, "Kalderstone", [](HmNode *ks) {
        for_each_instance(ks, "NICPhysicalHBA", [](HmNode *phba) {
            // The record is the instance number that attach_record stored when the HBA was added.
            u32 *record = (u32 *)HM_GROUP(phba)->nhandle;
            if (record != nullptr)
                ORSA_update_nic_ifname(phba, *record);
            ORSA_update_nic_port_number();
            return true;
        });
        return true;
    });
    if (orsa_no_memory_since(failures))
        return ORSA_STATUS_NO_MEMORY;
    return 0;
} catch (...) {
    /* Exported: no exception leaves it (a client without a handler would
     * end); a rebuild cut short leaves the tree stale. */
    return orsa_entry_exception();
}

void backend_client_exit(u32 clients)
{
    ORSA_ENTRY_LOCK();
    if (!orsa_library_is_open(__func__))
        return;
    // Cleanup runs only when the count says no client is left.
    if (clients != 0)
        return;
    for_each_instance(&ROOT, "Kalderstone", [](HmNode *ks) {
        for_each_instance(ks, "PortDiscoveryAndConfiguration", [](HmNode *port) {
            char state[HM_VALUE_SIZE] = "";
            if (internal_get_property(port, "BeaconState", state) == 0 && strcmp(state, "Enabled") == 0) {
                HmValueSlot params[HM_MAX_PARAMS] = {};
                // Parameter slot 2 carries "Disabled", slots 3 onward are marked not given, and
                // slots 0 and 1 stay empty.
                for (u32 i = 3; i < HM_MAX_PARAMS; ++i)
                    params[i][0] = (char)ORSA_PARAM_NOT_GIVEN;
                orsa_strlcpy(params[2], "Disabled", HM_VALUE_SIZE);
                do_Beacon(port, internal_get_node(port, "Beacon", HM_KIND_ACTION), params);
            }
            return true;
        });
        HmNode *diag = internal_get_node(ks, "Diagnostics", HM_KIND_GROUP);
        if (diag != nullptr) {
            HmNode *action = internal_get_node(diag, "ExitLoopBackMode", HM_KIND_ACTION);
            // Loopback mode is left for every source and destination pair from 0 to 3, 16 calls in
            // all, whether or not one was active.
            for (int src = 0; src < 4; ++src)
                for (int dst = 0; dst < 4; ++dst) {
                    HmValueSlot params[HM_MAX_PARAMS] = {};
                    for (u32 i = 2; i < HM_MAX_PARAMS; ++i)
                        params[i][0] = (char)ORSA_PARAM_NOT_GIVEN;
                    snprintf(params[0], HM_VALUE_SIZE, "%d", src);
                    snprintf(params[1], HM_VALUE_SIZE, "%d", dst);
                    do_ExitLoopBackMode(diag, action, params);
                }
        }
        return true;
    });
    os_put_port_instances(orsa_glob.iscsi_port_instances, ORSA_MAX_FUNCTIONS);
    os_put_nic_port_instances(orsa_glob.nic_port_instances, ORSA_MAX_FUNCTIONS);
}
