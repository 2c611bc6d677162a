/* iscsi_login: an iSCSI client of libdrelmo written against drelmo.h alone.
 *
 * On the first iSCSI port of the first adapter that has one it
 *   1. gives the port an IPv4 address (Network/TCPIPConfiguration,
 *      action ConfigureIPAddress): a fresh port has none, and a target added
 *      then opens no session, though AddTarget answers 0;
 *   2. adds the target (LogicalHBA0, action AddTarget), which makes its
 *      Target group and logs in to it;
 *   3. with --chap USER SECRET, when that login was refused, gives the
 *      target's login options the account (TargetLoginOptions/Authentication,
 *      ConfigureCHAP) and logs in again (Target, action Login);
 *   4. reads the session and the target's LUNs;
 *   5. logs out (Logout) and deletes the target again (DeleteTarget).
 * Every group, property and action it names is in docs/tree-reference.md.
 *
 *     iscsi_login [--chap USER SECRET] [--port-address ADDRESS MASK] TARGET-IQN [PORTAL-ADDRESS]
 *
 * The portal address defaults to 192.0.2.1 and the port's address to
 * 192.0.2.20/255.255.255.0: where scripts/emulated-host --iscsi-target runs
 * its target. Build (32-bit, as the library) and run:
 *     cc -m32 -std=c99 -I library/include examples/iscsi_login.c \
 *        -L build/i386/library -ldrelmo -o iscsi_login
 *     scripts/emulated-host --iscsi-target iqn.2026-01.example:disk1,16M,32M \
 *        ./iscsi_login iqn.2026-01.example:disk1
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "drelmo.h"

#define NO_TAG 0xFFFFFFFFu

/* The last status after a call that failed (it returns the code or 1). */
static void print_failure(const char *what, uint32_t rc)
{
    uint32_t code = 0;
    char text[ORSA_STATUS_TEXT_SIZE] = "";
    ORSA_get_last_status(&code, text);
    printf("%s: failed (returned %u, status %u: %s)\n", what, (unsigned)rc, (unsigned)code, text);
}

/* The child group called name ("Target0"), or NO_TAG. */
static uint32_t child_group(uint32_t group, const char *name)
{
    uint32_t tag = NO_TAG;
    if (group == NO_TAG || ORSA_get_node_tag(group, name, &tag, HM_KIND_GROUP) != ORSA_OK)
        return NO_TAG;
    return tag;
}

/* Property name of group into value (HM_VALUE_SIZE bytes); the read's
 * result. A failed read leaves "" (or the text the library left). */
static uint32_t read_value(uint32_t group, const char *name, char *value)
{
    uint32_t tag = 0;
    value[0] = '\0';
    if (group == NO_TAG || ORSA_get_node_tag(group, name, &tag, HM_KIND_PROPERTY) != ORSA_OK)
        return ORSA_FAILURE;
    return ORSA_get_property_val(group, tag, value, HM_VALUE_SIZE);
}

/* Runs action name of group with up to HM_MAX_PARAMS parameters (NULL: not
 * given) and collects the tags of the groups it made into new_tags (at most
 * ORSA_MAX_NEW_TAGS, ended by 0), when new_tags is given. */
static uint32_t run_action(uint32_t group, const char *name, const char *const *params, size_t count,
                           uint32_t *new_tags)
{
    static HmValueSlot slots[HM_MAX_PARAMS];
    uint32_t tag = 0;
    size_t i;
    if (group == NO_TAG || ORSA_get_node_tag(group, name, &tag, HM_KIND_ACTION) != ORSA_OK)
        return ORSA_FAILURE;
    /* A parameter not given is a slot whose first byte is ORSA_PARAM_NOT_GIVEN. */
    memset(slots, ORSA_PARAM_NOT_GIVEN, sizeof slots);
    for (i = 0; i < count && i < HM_MAX_PARAMS; i++)
        if (params[i] != NULL)
            snprintf(slots[i], sizeof slots[i], "%s", params[i]);
    if (new_tags != NULL)
        memset(new_tags, 0, (ORSA_MAX_NEW_TAGS + 1) * sizeof *new_tags);
    return ORSA_do_action(group, tag, slots, new_tags);
}

/* The first iSCSIPhysicalHBA<n> of any adapter (ROOT/Kalderstone<n>/...). */
static uint32_t first_iscsi_port(char *label)
{
    static uint32_t adapters[ORSA_MAX_CHILD_TAGS], functions[ORSA_MAX_CHILD_TAGS];
    uint32_t na = 0, nf, a, f;
    if (ORSA_get_child_tags(0, adapters, &na, ORSA_FILTER_GROUPS) != ORSA_OK)
        return NO_TAG;
    for (a = 0; a < na; a++) {
        nf = 0;
        if (ORSA_get_child_tags(adapters[a], functions, &nf, ORSA_FILTER_GROUPS) != ORSA_OK)
            continue;
        for (f = 0; f < nf; f++) {
            char name[HM_NAME_SIZE] = "";
            if (ORSA_get_node_name(functions[f], name, HM_KIND_GROUP) == ORSA_OK &&
                strncmp(name, "iSCSIPhysicalHBA", 16) == 0) {
                char adapter[HM_NAME_SIZE] = "";
                ORSA_get_node_name(adapters[a], adapter, HM_KIND_GROUP);
                snprintf(label, 2 * HM_NAME_SIZE, "%s/%s", adapter, name);
                return functions[f];
            }
        }
    }
    return NO_TAG;
}

/* INQUIRY texts come padded with blanks. */
static char *trim(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
    return text;
}

/* The session of the target (Session0), its connection and the LUNs. */
static void report(uint32_t target)
{
    static uint32_t tags[ORSA_MAX_CHILD_TAGS];
    char status[HM_VALUE_SIZE], isid[HM_VALUE_SIZE], tsih[HM_VALUE_SIZE];
    char src[HM_VALUE_SIZE], dst[HM_VALUE_SIZE], dport[HM_VALUE_SIZE], auth[HM_VALUE_SIZE];
    uint32_t session = child_group(target, "Session0"), connection = child_group(session, "Connection0");
    uint32_t n = 0, i;

    read_value(session, "SessionStatus", status);
    read_value(session, "ISID", isid);
    read_value(session, "SessionTSIH", tsih);
    read_value(connection, "SourceIPAddress", src);
    read_value(connection, "DestinationIPAddress", dst);
    read_value(connection, "DestinationPortNumber", dport);
    read_value(child_group(connection, "ConnectionNegotiatedLoginOptions"), "AuthenticationMethod", auth);
    printf("Session0: %s, ISID %s, TSIH %s; Connection0 %s -> %s:%s, authentication %s\n", status, isid, tsih, src, dst,
           dport, auth);

    /* LUN<n> groups: LUN 0 is the target's controller, which holds no blocks. */
    if (ORSA_get_child_tags(target, tags, &n, ORSA_FILTER_GROUPS) != ORSA_OK)
        return;
    for (i = 0; i < n; i++) {
        char label[HM_NAME_SIZE] = "", number[HM_VALUE_SIZE], vendor[HM_VALUE_SIZE], model[HM_VALUE_SIZE];
        char size[HM_VALUE_SIZE], block[HM_VALUE_SIZE];
        if (ORSA_get_node_name(tags[i], label, HM_KIND_GROUP) != ORSA_OK || strncmp(label, "LUN", 3) != 0)
            continue;
        read_value(tags[i], "LUNNumber", number);
        read_value(tags[i], "DeviceVendorName", vendor);
        read_value(tags[i], "DeviceModelNumber", model);
        /* LUNNumber is the 8-byte LUN of SAM in hex (LUN 1: 0000000000000100);
         * LUNSize a text such as "16.00 MB". */
        if (read_value(tags[i], "LUNSize", size) == ORSA_OK && read_value(tags[i], "BlockSize", block) == ORSA_OK)
            printf("%s: LUN %s, %s %s, %s in blocks of %s bytes\n", label, number, trim(vendor), trim(model), size,
                   block);
        else
            printf("%s: LUN %s, %s %s, no capacity: the target's controller, not a disk\n", label, number, trim(vendor),
                   trim(model));
    }
}

int main(int argc, char **argv)
{
    static uint32_t new_tags[ORSA_MAX_NEW_TAGS + 1];
    const char *user = NULL, *secret = NULL, *address = "192.0.2.20", *mask = "255.255.255.0";
    const char *iqn, *portal = "192.0.2.1";
    char port_label[2 * HM_NAME_SIZE] = "", target_label[HM_NAME_SIZE] = "";
    uint32_t port, lhba, target = NO_TAG, rc, i;
    int arg = 1, failed = 0;

    while (arg < argc && argv[arg][0] == '-') {
        if (strcmp(argv[arg], "--chap") == 0 && arg + 2 < argc) {
            user = argv[arg + 1];
            secret = argv[arg + 2];
            arg += 3;
        } else if (strcmp(argv[arg], "--port-address") == 0 && arg + 2 < argc) {
            address = argv[arg + 1];
            mask = argv[arg + 2];
            arg += 3;
        } else {
            break;
        }
    }
    if (argc - arg < 1 || argc - arg > 2 || argv[arg][0] == '-') {
        fprintf(stderr, "usage: iscsi_login [--chap USER SECRET] [--port-address ADDRESS MASK] TARGET-IQN "
                        "[PORTAL-ADDRESS]\n");
        return 2;
    }
    iqn = argv[arg];
    if (argc - arg == 2)
        portal = argv[arg + 1];

    rc = ORSA_init();
    if (rc != ORSA_OK) {
        print_failure("ORSA_init", rc);
        return 1;
    }
    port = first_iscsi_port(port_label);
    lhba = child_group(port, "LogicalHBA0");
    if (lhba == NO_TAG) {
        printf("no iSCSI port on this host\n");
        ORSA_exit();
        return 1;
    }

    /* 1. The port's address. */
    {
        const char *params[] = {address, mask};
        uint32_t tcpip = child_group(child_group(port, "Network"), "TCPIPConfiguration");
        rc = run_action(tcpip, "ConfigureIPAddress", params, 2, NULL);
        printf("%s: ConfigureIPAddress %s %s -> %u\n", port_label, address, mask, (unsigned)rc);
        if (rc != ORSA_OK) {
            print_failure("ConfigureIPAddress", rc);
            ORSA_exit();
            return 1;
        }
    }

    /* 2. The target: its group is among the groups the action made. */
    {
        const char *params[] = {iqn, portal};
        rc = run_action(lhba, "AddTarget", params, 2, new_tags);
        printf("AddTarget %s %s -> %u\n", iqn, portal, (unsigned)rc);
        if (rc != ORSA_OK) {
            print_failure("AddTarget", rc);
            ORSA_exit();
            return 1;
        }
        for (i = 0; i < ORSA_MAX_NEW_TAGS && new_tags[i] != 0 && target == NO_TAG; i++) {
            char name[HM_NAME_SIZE] = "";
            if (ORSA_get_node_name(new_tags[i], name, HM_KIND_GROUP) == ORSA_OK && strncmp(name, "Target", 6) == 0 &&
                strncmp(name, "TargetPortal", 12) != 0) {
                target = new_tags[i];
                snprintf(target_label, sizeof target_label, "%s", name);
            }
        }
        if (target == NO_TAG) {
            printf("AddTarget made no Target group\n");
            ORSA_exit();
            return 1;
        }
    }

    /* 3. A target that demands CHAP refused that first login. */
    if (child_group(target, "Session0") == NO_TAG) {
        printf("%s: no session after AddTarget (the adapter's login failed)\n", target_label);
        if (user != NULL) {
            const char *chap[] = {"One-Way CHAP", NULL, NULL, user, secret, "Required"};
            uint32_t auth = child_group(child_group(target, "TargetLoginOptions"), "Authentication");
            rc = run_action(auth, "ConfigureCHAP", chap, 6, NULL);
            printf("ConfigureCHAP One-Way CHAP %s -> %u\n", user, (unsigned)rc);
            if (rc != ORSA_OK)
                print_failure("ConfigureCHAP", rc);
            rc = run_action(target, "Login", NULL, 0, NULL);
            printf("Login -> %u\n", (unsigned)rc);
            if (rc != ORSA_OK)
                print_failure("Login", rc);
        }
    }

    /* 4. What the session found. */
    if (child_group(target, "Session0") != NO_TAG) {
        ORSA_refresh_group(target);
        report(target);
        /* 5. Logout of session 0 (the parameter defaults to it). */
        rc = run_action(target, "Logout", NULL, 0, NULL);
        printf("Logout -> %u\n", (unsigned)rc);
        if (rc != ORSA_OK) {
            print_failure("Logout", rc);
            failed = 1;
        }
    } else {
        printf("%s: no session\n", target_label);
        failed = 1;
    }

    /* The target's instance number is the number in its label. */
    {
        const char *number = target_label + 6;
        const char *params[] = {number};
        rc = run_action(lhba, "DeleteTarget", params, 1, NULL);
        printf("DeleteTarget %s -> %u\n", number, (unsigned)rc);
        if (rc != ORSA_OK) {
            print_failure("DeleteTarget", rc);
            failed = 1;
        }
    }

    rc = ORSA_exit();
    if (rc != ORSA_OK) {
        print_failure("ORSA_exit", rc);
        failed = 1;
    }
    return failed;
}
