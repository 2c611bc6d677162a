/* The exported API over a tree of every node kind: child-tag filters, names
 * and tags, property reads and writes with validation, actions with their
 * parameter rules and new tags, persistence records. */
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "backend/orsa_gateway.h"
#include "tree/hm_persist.h"
#include "tree_fixture.h"

namespace {

// Shared record of what the handlers saw. calls counts runs of refresh and make_targets. params
// gathers the group names refresh gets, or every parameter slot make_targets gets. set_text keeps
// the last text record_set received in set mode. result is what record_set and make_targets
// return, so a test can check that a handler's code reaches the caller unchanged.
struct Recorded {
    int calls = 0;
    std::vector<std::string> params;
    std::string set_text;
    u32 result = 0;
};
// A global because the handler signatures carry no context pointer; SetUp and most loops reset it
// with Recorded{} so no count leaks from one case to the next.
Recorded rec;

// Builds on TreeTest a controller instance holding one property of each type, a group Sub with a
// refresh handler and one property, two actions, a link to Sub, and a global action on ROOT. The
// static handlers reach the running fixture through self.
class ApiTree : public TreeTest {
protected:
    // Set in SetUp so the static make_targets can call b.instance on this fixture and read
    // targets_to_make.
    static ApiTree *self;
    // Zeroed per fixture and passed to b.instance with the sizes 16 and 256; instances of one type
    // come out numbered 0, 1, … in creation order, as the labels Kalderstone0, Target0 and Target1
    // expected below show.
    u8 ctl_bits[2] = {0, 0};
    u8 target_bits[32] = {};
    // Members, because action nodes keep a pointer to their descriptor and so it must outlive
    // them; bare_desc has no handler, so running Bare fails with "Operation failed.".
    HmAction make_desc{}, global_desc{}, bare_desc{};
    HmNode *ctl = nullptr, *name = nullptr, *port = nullptr, *addr = nullptr, *mask = nullptr, *mode = nullptr,
           *label = nullptr, *hidden = nullptr, *nohandler = nullptr, *sub = nullptr, *alias = nullptr,
           *make = nullptr, *global = nullptr, *bare = nullptr, *subprop = nullptr;
    // How many Target instances make_targets creates under the group it runs on; 0 after each
    // SetUp, so an action creates nothing unless a test asks.
    int targets_to_make = 0;

    // Group refresh handler: counts the call and records the group's name. It returns 7, which
    // ORSA_refresh_group is expected to drop and report as 0.
    static u32 refresh(HmNode *g)
    {
        rec.calls++;
        rec.params.push_back(g->name);
        return 7;
    }

    // Property handler. In set mode it keeps the text and then writes "N/A" over it, so a test can
    // see whether the caller's own buffer was passed through. In any other mode it answers a fixed
    // 20-character value, longer than some caller buffers, to exercise the read bound.
    static u32 record_set(HmNode *, char *value, u32 mode)
    {
        if (mode == HM_MODE_SET) {
            rec.set_text = value;
            strcpy(value, "N/A"); /* handlers may write into the text they get */
        } else {
            strcpy(value, "0123456789abcdefghij");
        }
        return rec.result;
    }

    // Action handler. It records all HM_MAX_PARAMS slots, even those beyond param_count, using
    // strnlen bounded by HM_VALUE_SIZE so an unterminated slot cannot run past its end. It then
    // makes targets_to_make Target instances under the group; these are the groups an action
    // reports as new tags.
    static u32 make_targets(HmNode *group, HmNode *, HmValueSlot *params)
    {
        rec.calls++;
        for (int i = 0; i < HM_MAX_PARAMS; i++)
            rec.params.emplace_back(params[i], strnlen(params[i], HM_VALUE_SIZE));
        for (int i = 0; i < self->targets_to_make; i++)
            self->b.instance(group, "Target", self->target_bits, 256);
        return rec.result;
    }

    // When the base fixture did not start, every node stays null and the test body is left to
    // TreeTest. Node order matters: the child-tag tests expect children in creation order.
    void SetUp() override
    {
        TreeTest::SetUp();
        if (!started)
            return;
        self = this;
        rec = Recorded{};
        make_desc.handler = make_targets;
        make_desc.param_count = 5;
        // Count is the only required parameter (first argument 1), an integer from 1 to 4. Mode is
        // an optional list, Alias an optional string of 2 to 8 characters, and Address and Mask
        // take address and mask text.
        set_param(&make_desc.params[0], 1, "Count", HM_TYPE_INTEGER, 1, 4);
        set_param(&make_desc.params[1], 0, "Mode", HM_TYPE_LIST, 0, 0, "On,Off");
        set_param(&make_desc.params[2], 0, "Alias", HM_TYPE_STRING, 2, 8);
        set_param(&make_desc.params[3], 0, "Address", HM_TYPE_IPADDR, 0, 0);
        set_param(&make_desc.params[4], 0, "Mask", HM_TYPE_SUBNETMASK, 0, 0);
        // The global action shares make_targets, so a test can see it run on any group.
        global_desc = HmAction{make_targets, 1, 0, {}};
        bare_desc = HmAction{nullptr, 0, 0, {}};

        global = b.action(root, "Rescan", &global_desc);
        ctl = b.instance(root, "Kalderstone", ctl_bits, 16);
        name = b.property(ctl, "Name", HM_TYPE_STRING, HM_PROP_READONLY, 0, 32, "", "controller");
        port = b.property(ctl, "Port", HM_TYPE_INTEGER, HM_PROP_WRITABLE, 1024, 65535, "", "3260");
        addr = b.property(ctl, "Address", HM_TYPE_IPADDR, HM_PROP_WRITABLE, 0, 0, "", "", record_set);
        mask = b.property(ctl, "Mask", HM_TYPE_SUBNETMASK, HM_PROP_WRITABLE, 0, 0);
        mode = b.property(ctl, "Mode", HM_TYPE_LIST, HM_PROP_WRITABLE, 5, 11, "On,Off");
        label = b.property(ctl, "Label", HM_TYPE_STRING, HM_PROP_WRITABLE, 5, 32);
        hidden = b.property(ctl, "Hidden", HM_TYPE_STRING, HM_PROP_WRITABLE | HM_PROP_NOFILTER, 0, 32);
        nohandler = b.property(ctl, "Plain", HM_TYPE_STRING, HM_PROP_WRITABLE, 0, 32, "", "kept", nullptr);
        sub = b.group(ctl, "Sub", refresh);
        subprop = b.property(sub, "Inner", HM_TYPE_STRING, HM_PROP_READONLY, 0, 32, "", "inside");
        make = b.action(ctl, "MakeTargets", &make_desc);
        bare = b.action(ctl, "Bare", &bare_desc);
        // A link to Sub with no persistence keys, unlike the link in the persistence tests, which
        // passes a key group, an action and key texts.
        alias = create_link(ctl, "AliasSub", sub, nullptr, nullptr, nullptr);
        // A fatal failure here stops the test before its body runs, so no test touches a null
        // node.
        ASSERT_TRUE(global && ctl && name && port && addr && mask && mode && label && hidden && nohandler && sub &&
                    subprop && make && bare && alias);
    }

    // Turns tags into their space-separated labels through hm_node_label, so expectations read as
    // node names; instance labels carry their number, as in Target0.
    std::string names(const u32 *tags, u32 n)
    {
        std::string out;
        char label_text[HM_NAME_SIZE];
        for (u32 i = 0; i < n; i++) {
            hm_node_label(get_node((i32)tags[i]), label_text);
            out += std::string(out.empty() ? "" : " ") + label_text;
        }
        return out;
    }

    // Clears every slot, then marks with ORSA_PARAM_NOT_GIVEN each slot past the list or given as
    // null. An empty string in the list leaves a zeroed slot, which the API takes as a given empty
    // value; the Mode "" case relies on this.
    static void fill(HmValueSlot *params, std::vector<const char *> values)
    {
        for (int i = 0; i < HM_MAX_PARAMS; i++) {
            memset(params[i], 0, HM_VALUE_SIZE);
            /* parameters left out of the list are "not given" */
            if (i >= (int)values.size() || values[i] == nullptr)
                params[i][0] = (char)ORSA_PARAM_NOT_GIVEN;
            else
                strcpy(params[i], values[i]);
        }
    }

    // Reads the status of the last API call as "code text"; a success reads "0 " because its text
    // is empty.
    std::string last_text()
    {
        u32 code;
        char text[ORSA_STATUS_TEXT_SIZE];
        ORSA_get_last_status(&code, text);
        return std::to_string(code) + " " + text;
    }
};
ApiTree *ApiTree::self;

// Filter 1 lists groups, links and instances; 2 properties; 3 actions, including ROOT's global
// one; 5 read-only and 6 writable properties. Filter 7 is writable ones without HM_PROP_NOFILTER,
// so Hidden drops out. Filters 0 and 4 succeed with an empty list, and 8 is refused.
TEST_F(ApiTree, ChildTagFilters)
{
    b.instance(ctl, "Target", target_bits, 256);
    struct {
        u32 filter;
        const char *expect;
    } cases[] = {
        {0, ""},
        {1, "Sub AliasSub Target0"},
        {2, "Name Port Address Mask Mode Label Hidden Plain"},
        {3, "MakeTargets Bare Rescan"},
        {4, ""},
        {5, "Name"},
        {6, "Port Address Mask Mode Label Hidden Plain"},
        {7, "Port Address Mask Mode Label Plain"},
    };
    // n starts at 99 so a call that leaves it unset shows in the labels compared.
    u32 tags[64], n = 99;
    for (auto &c : cases) {
        ASSERT_EQ(ORSA_get_child_tags(ctl->tag, tags, &n, c.filter), 0u) << c.filter;
        EXPECT_EQ(names(tags, n), c.expect) << "filter " << c.filter;
    }
    /* on ROOT a global action shows once; through a link, the target's children */
    ASSERT_EQ(ORSA_get_child_tags(0, tags, &n, 3), 0u);
    EXPECT_EQ(names(tags, n), "Rescan");
    // Asking through AliasSub lists the children of Sub, the link's target.
    ASSERT_EQ(ORSA_get_child_tags(alias->tag, tags, &n, 2), 0u);
    EXPECT_EQ(names(tags, n), "Inner");
    /* refusals */
    EXPECT_EQ(ORSA_get_child_tags(ctl->tag, tags, &n, 8), 1u);
    EXPECT_EQ(ORSA_get_child_tags(name->tag, tags, &n, 2), 1u);
    EXPECT_EQ(ORSA_get_child_tags(ctl->tag, nullptr, &n, 2), 1u);
    EXPECT_EQ(ORSA_get_child_tags(ctl->tag, tags, nullptr, 2), 1u);
    EXPECT_EQ(ORSA_get_child_tags(4000, tags, &n, 2), 1u);
}

// Checks that the call counts the children of the asked kind before writing any, so a list that
// would pass the bound is refused whole.
TEST_F(ApiTree, ChildTagsNeverWritePastTheirBound)
{
    /* A group with exactly ORSA_MAX_CHILD_TAGS properties, then one more; and
     * actions that pass the bound only with ROOT's global action. */
    HmNode *wide = b.group(ctl, "Wide", nullptr);
    HmNode *acts = b.group(ctl, "Acts", nullptr);
    ASSERT_TRUE(wide && acts);
    for (u32 i = 0; i < ORSA_MAX_CHILD_TAGS; i++) {
        ASSERT_NE(b.property(wide, ("P" + std::to_string(i)).c_str(), HM_TYPE_STRING, HM_PROP_READONLY, 0, 32), nullptr);
        ASSERT_NE(b.action(acts, ("A" + std::to_string(i)).c_str(), &bare_desc), nullptr);
    }
    // Every slot is preset to a canary, so a slot the call writes stands out.
    const u32 canary = 0xC0FFEEu;
    std::vector<u32> tags(ORSA_MAX_CHILD_TAGS + 8, canary);
    u32 n = 99;
    ASSERT_EQ(ORSA_get_child_tags(wide->tag, tags.data(), &n, ORSA_FILTER_PROPERTIES), 0u);
    EXPECT_EQ(n, (u32)ORSA_MAX_CHILD_TAGS);
    // The last slot inside the bound is written and the first past it is not, so the call writes
    // exactly n tags.
    EXPECT_NE(tags[ORSA_MAX_CHILD_TAGS - 1], canary);
    EXPECT_EQ(tags[ORSA_MAX_CHILD_TAGS], canary);

    ASSERT_NE(b.property(wide, "OneMore", HM_TYPE_STRING, HM_PROP_READONLY, 0, 32), nullptr);
    std::fill(tags.begin(), tags.end(), canary);
    n = 99;
    // With one property over the bound the call returns ORSA_STATUS_NO_ROOM, sets n to 0 and
    // writes no tag at all.
    EXPECT_EQ(ORSA_get_child_tags(wide->tag, tags.data(), &n, ORSA_FILTER_PROPERTIES), (u32)ORSA_STATUS_NO_ROOM);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), canary), (long)tags.size()) << "nothing written";
    // The text gives the count and the bound: 4097 properties against 4096.
    EXPECT_EQ(last_text(), "11 Group tag " + std::to_string(wide->tag) + " has 4097 children of that kind, more than 4096.");
    /* other filters of the same group still fit */
    EXPECT_EQ(ORSA_get_child_tags(wide->tag, tags.data(), &n, ORSA_FILTER_GROUPS), 0u);
    EXPECT_EQ(n, 0u);

    /* 4096 actions and ROOT's global one */
    std::fill(tags.begin(), tags.end(), canary);
    // 4096 actions plus the global one make 4097, refused like the properties above.
    EXPECT_EQ(ORSA_get_child_tags(acts->tag, tags.data(), &n, ORSA_FILTER_ACTIONS), (u32)ORSA_STATUS_NO_ROOM);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), canary), (long)tags.size()) << "nothing written";
}

// In ORSA_get_node_name the kind must match the node: 1 for groups (a link counts as one), 2 for
// properties, 3 for actions. The group ctl asked as kind 0, 2 or 8 and the link asked as kind 4
// are refused.
TEST_F(ApiTree, NamesTagsParentsAndDescriptions)
{
    b.instance(ctl, "Target", target_bits, 256);
    HmNode *t1 = b.instance(ctl, "Target", target_bits, 256);
    char text[HM_NAME_SIZE];
    struct {
        HmNode *node;
        u32 kind, rc;
        const char *label;
    } names_cases[] = {
        {ctl, 1, 0, "Kalderstone0"}, {t1, 1, 0, "Target1"}, {name, 2, 0, "Name"}, {make, 3, 0, "MakeTargets"},
        {alias, 1, 0, "AliasSub"},   {alias, 4, 1, ""},     {ctl, 0, 1, ""},      {ctl, 2, 1, ""},
        {ctl, 8, 1, ""},
    };
    for (auto &c : names_cases) {
        strcpy(text, "");
        EXPECT_EQ(ORSA_get_node_name(c.node->tag, text, c.kind), c.rc) << c.label;
        if (c.rc == 0) {
            EXPECT_STREQ(text, c.label);
        }
    }
    EXPECT_EQ(ORSA_get_node_name(4000, text, 1), 1u);
    EXPECT_EQ(ORSA_get_node_name(ctl->tag, nullptr, 1), 1u);

    u32 tag = 0;
    // Names match without regard to case. Kind 0 makes no kind demand here. Kind 3 finds ROOT's
    // global action from ctl. A group name asked as a property, a search under a link, and kind 9
    // are each refused.
    EXPECT_EQ(ORSA_get_node_tag(0, "kalderstone0", &tag, 1), 0u);
    EXPECT_EQ(tag, ctl->tag);
    EXPECT_EQ(ORSA_get_node_tag(ctl->tag, "TARGET1", &tag, 0), 0u);
    EXPECT_EQ(tag, t1->tag);
    EXPECT_EQ(ORSA_get_node_tag(ctl->tag, "Rescan", &tag, 3), 0u); /* global action */
    EXPECT_EQ(tag, global->tag);
    EXPECT_EQ(ORSA_get_node_tag(ctl->tag, "Target1", &tag, 2), 1u);
    EXPECT_EQ(ORSA_get_node_tag(alias->tag, "Inner", &tag, 2), 1u); /* a link is refused */
    EXPECT_EQ(ORSA_get_node_tag(ctl->tag, "Name", &tag, 9), 1u);

    u32 parent = 99;
    // ROOT reports itself as its own parent.
    EXPECT_EQ(ORSA_get_parent_tag(0, &parent), 0u);
    EXPECT_EQ(parent, 0u);
    EXPECT_EQ(ORSA_get_parent_tag(subprop->tag, &parent), 0u);
    EXPECT_EQ(parent, sub->tag);
    EXPECT_EQ(ORSA_get_parent_tag(4000, &parent), 1u);

    HmNodeDescription d;
    // Filled with 0xEE so the bytes the call leaves alone, such as unused, keep that value.
    memset(&d, 0xEE, sizeof d);
    ASSERT_EQ(ORSA_get_node_description(port->tag, &d), 0u);
    EXPECT_STREQ(d.description, "about Port");
    EXPECT_EQ(d.kind, 2);
    EXPECT_EQ(d.type, HM_TYPE_INTEGER);
    EXPECT_EQ(d.min, 1024);
    EXPECT_EQ(d.max, 65535);
    EXPECT_EQ(d.unused[0], 0xEE); /* not written */
    // Asking through the link gives the description and kind of Sub, its target.
    ASSERT_EQ(ORSA_get_node_description(alias->tag, &d), 0u);
    EXPECT_STREQ(d.description, "about Sub");
    EXPECT_EQ(d.kind, 1);
    EXPECT_EQ(ORSA_get_node_description(4000, &d), 1u);

    // Lists the instance numbers of one type under a group: 0 and 1 for the two Targets, none for
    // an unknown type, and a refusal when the tag is a property.
    u32 numbers[256], count = 99;
    EXPECT_EQ(ORSA_get_valid_instances(ctl->tag, "Target", numbers, &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(numbers[0], 0u);
    EXPECT_EQ(numbers[1], 1u);
    EXPECT_EQ(ORSA_get_valid_instances(ctl->tag, "Session", numbers, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ORSA_get_valid_instances(name->tag, "Target", numbers, &count), 1u);

    // Refreshing through the link runs Sub's handler once. An unknown tag or a property tag also
    // returns 0, but runs no handler, so calls stays 1.
    EXPECT_EQ(ORSA_refresh_group(alias->tag), 0u); /* runs Sub's handler, ignores its 7 */
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(ORSA_refresh_group(4000), 0u);
    EXPECT_EQ(ORSA_refresh_group(name->tag), 0u);
    EXPECT_EQ(rec.calls, 1);
}

// The info carries a u32 count and then the parameter descriptors as raw bytes. The offsets assume
// 4 bytes of count and 2084 bytes per descriptor, so descriptor k starts at 4 + k * 2084. Within a
// descriptor the required flag is at 0, the name from 1, the type at 1816, the list text from 1817
// and min at 2076. For example, Alias is descriptor 2: 4 + 4168 + 2076 = 6248 holds its min of 2.
TEST_F(ApiTree, ParamInfoIsTheDescriptorByteForByte)
{
    HmParamInfo info;
    memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(ORSA_get_param_info(make->tag, &info), 0u);
    EXPECT_EQ(info.param_count, 5u);
    EXPECT_EQ(memcmp(info.params, make_desc.params, sizeof info.params), 0);
    const u8 *raw = (const u8 *)&info;
    EXPECT_EQ(raw[4], 1);                                  /* Count required */
    EXPECT_STREQ((const char *)raw + 4 + 1, "Count");       /* name at 1 */
    EXPECT_EQ(raw[4 + 2084 + 1816], HM_TYPE_LIST);           /* Mode's type at 1816 */
    EXPECT_STREQ((const char *)raw + 4 + 2084 + 1817, "On,Off");
    i32 min;
    memcpy(&min, raw + 4 + 2 * 2084 + 2076, 4);
    EXPECT_EQ(min, 2);
    EXPECT_EQ(ORSA_get_param_info(name->tag, &info), 1u);
    EXPECT_EQ(ORSA_get_param_info(make->tag, nullptr), 1u);
}

TEST_F(ApiTree, ActionParameterRules)
{
    struct {
        std::vector<const char *> params;
        u32 rc;
        const char *status;
    } cases[] = {
        {{"2", "on", "abc", "10.1.1.1", "255.255.0.0"}, 0, "0 "},
        {{nullptr}, 1, "9 Count: Parameter missing."},
        {{"2", nullptr, nullptr, nullptr, nullptr}, 0, "0 "},
        {{"5"}, 1, "7 Count: Value out of range. Valid range is from 1 to 4."},
        {{"0x4"}, 0, "0 "},
        {{"two"}, 1, "6 Count: Invalid value."},
        {{"2", "Maybe"}, 1, "6 Mode: Invalid value."},
        {{"2", "OFF", "a"}, 1, "8 Alias: Number of characters should be from 2 to 8."},
        {{"2", nullptr, nullptr, "127.0.0.1"}, 1, "6 Address: Invalid value."},
        {{"2", nullptr, nullptr, nullptr, "255.0.255.0"}, 1, "6 Mask: Invalid value."},
        {{"2", ""}, 1, "6 Mode: Invalid value."}, /* given but empty is a value, and not an allowed one */
    };
    HmValueSlot params[HM_MAX_PARAMS];
    for (auto &c : cases) {
        rec = Recorded{};
        fill(params, c.params);
        // Written after fill: make_desc has 5 parameters, so slot 5 is never checked.
        strcpy(params[5], "beyond"); /* beyond param_count: never looked at */
        EXPECT_EQ(ORSA_do_action(ctl->tag, make->tag, params, nullptr), c.rc) << c.status;
        EXPECT_EQ(last_text(), c.status);
        // The handler runs only when every parameter passes.
        EXPECT_EQ(rec.calls, c.rc == 0 ? 1 : 0) << c.status;
    }
    /* an optional parameter not given reaches the handler as an empty, zeroed slot */
    rec = Recorded{};
    fill(params, {"2", nullptr, nullptr, nullptr, nullptr});
    ASSERT_EQ(ORSA_do_action(ctl->tag, make->tag, params, nullptr), 0u);
    // The API rewrites the caller's array in place: each optional slot marked not given comes back
    // as all zeros, and the handler saw an empty string. Slot 5, past param_count, keeps its
    // marker.
    EXPECT_EQ(rec.params[1], "");
    for (int i = 1; i < 5; i++)
        for (int k = 0; k < HM_VALUE_SIZE; k++)
            ASSERT_EQ(params[i][k], 0) << i;
    EXPECT_EQ((u8)params[5][0], ORSA_PARAM_NOT_GIVEN); /* beyond param_count: left as given */
    /* an IPv6 parameter is normalised in the slot the handler gets */
    fill(params, {"1", nullptr, nullptr, "fe80::1"});
    rec = Recorded{};
    ASSERT_EQ(ORSA_do_action(ctl->tag, make->tag, params, nullptr), 0u);
    EXPECT_EQ(rec.params[3], "FE80:0000:0000:0000:0000:0000:0000:0001");
    /* a slot without a terminator is no text */
    fill(params, {"1", "On", nullptr});
    // Alias's slot is filled with 'x' up to HM_VALUE_SIZE, leaving no terminator, and is refused
    // as an invalid value.
    memset(params[2], 'x', HM_VALUE_SIZE);
    EXPECT_EQ(ORSA_do_action(ctl->tag, make->tag, params, nullptr), 1u);
    EXPECT_EQ(last_text(), "6 Alias: Invalid value.");
}

// Every refusal returns 1 with a reason in the status. orsa_internal_new_tags stays null, so no
// refusal leaves a new-tag list attached.
TEST_F(ApiTree, ActionRefusalsAndResults)
{
    HmValueSlot params[HM_MAX_PARAMS];
    fill(params, {"1"});
    /* every refusal says why: code 1 and a text */
    const std::string n = std::to_string(name->tag);
    struct {
        u32 group, action;
        HmValueSlot *params;
        u32 rc;
        std::string status;
    } cases[] = {
        {4000, make->tag, params, 1, "1 No node has tag 4000."},
        {ctl->tag, 4000, params, 1, "1 No node has tag 4000."},
        {ctl->tag, make->tag, nullptr, 1, "1 No parameters."},
        {name->tag, make->tag, params, 1, "1 Tag " + n + " is not a group."},
        {ctl->tag, name->tag, params, 1, "1 Tag " + n + " is not an action."},
        /* an action without handler */
        {ctl->tag, bare->tag, params, 1, "1 Operation failed."},
    };
    for (auto &c : cases) {
        EXPECT_EQ(ORSA_do_action(c.group, c.action, c.params, nullptr), c.rc);
        EXPECT_EQ(last_text(), c.status);
        EXPECT_EQ(orsa_internal_new_tags, nullptr);
    }
    /* the handler's result comes back unchanged, through links on both sides */
    rec.result = 55;
    HmNode *action_link = create_link(ctl, "MakeAlias", make, nullptr, nullptr, nullptr);
    ASSERT_NE(action_link, nullptr);
    EXPECT_EQ(ORSA_do_action(ctl->tag, action_link->tag, params, nullptr), 55u);
    EXPECT_EQ(rec.calls, 1);
    /* a global action of ROOT runs on any group */
    EXPECT_EQ(ORSA_do_action(ctl->tag, global->tag, params, nullptr), 55u);
}

// The list is preset to 0xDEAD, so entries the API writes stand out.
TEST_F(ApiTree, NewTagsOfTheGroupsAnActionMakes)
{
    HmValueSlot params[HM_MAX_PARAMS];
    fill(params, {"3"});
    std::vector<u32> tags(HM_MAX_NEW_TAGS, 0xDEAD);
    targets_to_make = 3;
    // Three Targets are made, and their tags fill entries 0 to 2 in creation order, numbered 0, 1,
    // 2. Entry 3 keeps its preset value, so nothing is written after the last tag.
    ASSERT_EQ(ORSA_do_action(ctl->tag, make->tag, params, tags.data()), 0u);
    for (int i = 0; i < 3; i++) {
        HmNode *t = get_node((i32)tags[i]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(hm_instance_info(t)->number, i);
    }
    EXPECT_EQ(tags[3], 0xDEADu);
    // After the action the list pointer is null and the index is 0 again, so later instance
    // creation reports into no caller's list.
    EXPECT_EQ(orsa_internal_new_tags, nullptr); /* detached after the action */
    EXPECT_EQ(new_tag_index, 0u);
    /* groups made outside an action report nothing */
    EXPECT_NE(b.instance(ctl, "Target", target_bits, 256), nullptr);
    EXPECT_EQ(tags[3], 0xDEADu);
    /* no list from the client: entry 0 is not touched, nothing reported */
    targets_to_make = 1;
    // The last call zeroed the optional slots; without refilling, they would be given empty values
    // and Mode would be refused.
    fill(params, {"3"}); /* the last call zeroed the optional slots it was given as not given */
    ASSERT_EQ(ORSA_do_action(ctl->tag, make->tag, params, nullptr), 0u);
    /* a list with an action that makes nothing: entry 0 is cleared */
    targets_to_make = 0;
    tags[0] = 0xDEAD;
    fill(params, {"3"});
    // The action makes no group, so entry 0 becomes 0 and marks an empty list.
    ASSERT_EQ(ORSA_do_action(ctl->tag, make->tag, params, tags.data()), 0u);
    EXPECT_EQ(tags[0], 0u);
}

// Bytes 8 to 15 keep their '#' marks: the value is cut to 7 characters plus the terminator, and
// the return is ORSA_STATUS_NO_ROOM (11).
TEST_F(ApiTree, PropertyReadNeverWritesPastTheCallersSize)
{
    char buf[16];
    memset(buf, '#', sizeof buf);
    /* the handler answers 20 characters; the caller has room for 8: what
     * fits, and 11 with the reason */
    EXPECT_EQ(ORSA_get_property_val(ctl->tag, addr->tag, buf, 8), (u32)ORSA_STATUS_NO_ROOM);
    EXPECT_STREQ(buf, "0123456");
    for (int i = 8; i < 16; i++)
        EXPECT_EQ(buf[i], '#') << i;
    EXPECT_EQ(last_text(), "11 The value has 20 characters: the buffer of 8 bytes holds 7 and the terminator.");
    /* room for the 20 characters and the terminator: the whole value */
    char exact[21];
    EXPECT_EQ(ORSA_get_property_val(ctl->tag, addr->tag, exact, sizeof exact), 0u);
    EXPECT_STREQ(exact, "0123456789abcdefghij");
    EXPECT_EQ(last_text(), "0 ");
    char full[HM_VALUE_SIZE];
    const std::string t_ctl = std::to_string(ctl->tag), t_name = std::to_string(name->tag),
                      t_sub = std::to_string(sub->tag), t_subprop = std::to_string(subprop->tag);
    // Buffer sizes from 1 to 256 are accepted. Through AliasSub, Sub's property counts as in the
    // group, while a property of Sub asked under ctl is refused.
    struct {
        u32 group, prop;
        char *buf;
        i32 size;
        u32 rc;
        const char *value;
        std::string status;
    } cases[] = {
        {ctl->tag, name->tag, full, 256, 0, "controller", "0 "},
        {ctl->tag, nohandler->tag, full, 256, 0, "kept", "0 "},
        {alias->tag, subprop->tag, full, 256, 0, "inside", "0 "}, /* a group link stands for its target */
        {ctl->tag, subprop->tag, full, 256, 1, nullptr,
         "1 Property tag " + t_subprop + " is not in group tag " + t_ctl + "."},
        {ctl->tag, name->tag, full, 257, 1, nullptr, "1 A value buffer of 257 bytes: it holds 1 to 256."},
        {ctl->tag, name->tag, full, 0, 1, nullptr, "1 A value buffer of 0 bytes: it holds 1 to 256."},
        {ctl->tag, name->tag, nullptr, 256, 1, nullptr, "1 No buffer for the value."},
        {ctl->tag, 4000, full, 256, 1, nullptr, "1 No node has tag 4000."},
        {4000, name->tag, full, 256, 1, nullptr, "1 No node has tag 4000."},
        {name->tag, name->tag, full, 256, 1, nullptr, "1 Tag " + t_name + " is not a group."},
        {ctl->tag, sub->tag, full, 256, 1, nullptr, "1 Tag " + t_sub + " is not a property."},
    };
    for (auto &c : cases) {
        strcpy(full, "");
        EXPECT_EQ(ORSA_get_property_val(c.group, c.prop, c.buf, c.size), c.rc) << c.prop << "/" << c.size;
        EXPECT_EQ(last_text(), c.status) << c.prop << "/" << c.size;
        if (c.value != nullptr) {
            EXPECT_STREQ(full, c.value);
        }
    }
    // A read returns the handler's own code, 31 here, not a fixed status.
    rec.result = 31;
    EXPECT_EQ(ORSA_get_property_val(ctl->tag, addr->tag, full, 256), 31u);
}

// Status codes expected on write: 10 read-only, 7 out of range, 6 invalid, 8 wrong length, 3 no
// handler. "0x10" is 16, below 1024, while "0x1000" is 4096 and is stored as typed. Properties
// built without a handler argument store what is written; Plain, given nullptr explicitly, returns
// 3 and keeps "kept".
TEST_F(ApiTree, PropertyWriteValidatesTypeAndBounds)
{
    static const char forty_chars[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    struct {
        HmNode **prop;
        const char *text;
        u32 rc;
        const char *status;
        const char *stored; /* expected cache after, or null to skip */
    } cases[] = {
        {&name, "x", 1, "10 Read only property", "controller"},
        {&port, "70000", 1, "7 Value out of range. Valid range is from 1024 to 65535.", "3260"},
        {&port, "0x10", 1, "7 Value out of range. Valid range is from 1024 to 65535.", "3260"},
        {&port, "0x1000", 0, "0 ", "0x1000"},
        {&port, "12ab", 1, "6 Invalid value.", "0x1000"},
        {&port, "", 1, "6 Invalid value.", "0x1000"},
        {&label, forty_chars, 1, "8 Number of characters should be from 5 to 32.", ""},
        {&label, "abcd", 1, "8 Number of characters should be from 5 to 32.", ""},
        {&label, "abcde", 0, "0 ", "abcde"},
        {&mode, "off", 0, "0 ", "off"},
        {&mode, "Of", 1, "6 Invalid value.", nullptr},
        {&mask, "255.255.255.0", 0, "0 ", "255.255.255.0"},
        {&mask, "255.0.255.0", 1, "6 Invalid value.", nullptr},
        /* 3 comes with its status too */
        {&nohandler, "new", 3, "3 Property has no handler.", "kept"},
    };
    for (auto &c : cases) {
        char text[HM_VALUE_SIZE];
        strcpy(text, c.text);
        // The size is always 256, whatever the text's length, so only the text decides each case.
        EXPECT_EQ(ORSA_set_property_val(ctl->tag, (*c.prop)->tag, text, 256), c.rc) << c.text;
        EXPECT_EQ(last_text(), c.status) << c.text;
        if (c.stored != nullptr) {
            EXPECT_STREQ(HM_PROPERTY(*c.prop)->value, c.stored) << c.text;
        }
    }
}

// The API hands the handler a copy: "N/A" written by the handler and the rewritten IPv6 text never
// reach the caller's buffer. The handler gets the normalised form.
TEST_F(ApiTree, PropertyWriteNeverRewritesTheCallersText)
{
    /* the handler writes "N/A" into what it gets, the validation rewrites IPv6:
     * neither reaches the caller's (constant) text */
    static const char ipv6[] = "fe80::1";
    EXPECT_EQ(ORSA_set_property_val(ctl->tag, addr->tag, (char *)ipv6, sizeof ipv6), 0u);
    EXPECT_EQ(rec.set_text, "FE80:0000:0000:0000:0000:0000:0000:0001");
    EXPECT_STREQ(ipv6, "fe80::1");
    char v4[] = "10.1.1.1";
    EXPECT_EQ(ORSA_set_property_val(ctl->tag, addr->tag, v4, sizeof v4), 0u);
    EXPECT_STREQ(v4, "10.1.1.1");
    EXPECT_EQ(rec.set_text, "10.1.1.1");

    const std::string t_ctl = std::to_string(ctl->tag), t_name = std::to_string(name->tag),
                      t_sub = std::to_string(sub->tag), t_subprop = std::to_string(subprop->tag);
    struct {
        u32 group, prop;
        const char *text;
        u32 size;
        std::string status;
    } refused[] = {
        {ctl->tag, addr->tag, "10.1.1.1", 257, "1 A value of 257 bytes: a value holds at most 256."},
        {ctl->tag, subprop->tag, "x", 2, "1 Property tag " + t_subprop + " is not in group tag " + t_ctl + "."},
        {4000, addr->tag, "x", 2, "1 No node has tag 4000."},
        {ctl->tag, 4000, "x", 2, "1 No node has tag 4000."},
        {ctl->tag, addr->tag, nullptr, 2, "1 No value."},
        {name->tag, addr->tag, "x", 2, "1 Tag " + t_name + " is not a group."},
        {ctl->tag, sub->tag, "x", 2, "1 Tag " + t_sub + " is not a property."},
    };
    for (auto &c : refused) {
        EXPECT_EQ(ORSA_set_property_val(c.group, c.prop, (char *)c.text, c.size), 1u);
        EXPECT_EQ(last_text(), c.status);
    }
    // The length check goes by the text: 300 characters passed with a size of 200 still get the
    // 255-character message.
    std::string too_long(300, 'a');
    EXPECT_EQ(ORSA_set_property_val(ctl->tag, label->tag, too_long.data(), 200), 1u);
    EXPECT_EQ(last_text(), "1 The value is longer than 255 characters.");
}

// Instances made by an action, and links given keys, become persistent and take the next priority
// from the global persistency_priority. first gets 1, second 2, the link 3, leaving 4 for the
// next.
TEST_F(ApiTree, PersistentNodesInPriorityOrder)
{
    static u8 pbits[32];
    memset(pbits, 0, sizeof pbits);
    HmNode *first = b.instance(ctl, "Portal", pbits, 128, make);
    HmNode *second = b.instance(ctl, "Portal", pbits, 128, make);
    HmValueSlot keys[HM_MAX_PARAMS] = {};
    strcpy(keys[0], "key zero");
    strcpy(keys[5], "key five");
    HmNode *link = create_link(sub, "Persist", second, ctl, make, keys);
    ASSERT_TRUE(first && second && link);
    EXPECT_EQ(HM_GROUP(first)->persistency_priority, 1u);
    EXPECT_EQ(HM_LINK(link)->persistency_priority, 3u);
    EXPECT_EQ(persistency_priority, 4u);

    u32 tags[8];
    // count is the room in tags on the way in and the number written on the way out; 2, and also
    // -1, give ORSA_STATUS_NO_ROOM for three persistent nodes.
    i32 count = 2;
    EXPECT_EQ(ORSA_get_persistent_nodes(tags, &count), ORSA_STATUS_NO_ROOM);
    count = -1;
    EXPECT_EQ(ORSA_get_persistent_nodes(tags, &count), ORSA_STATUS_NO_ROOM);
    count = 3;
    ASSERT_EQ(ORSA_get_persistent_nodes(tags, &count), 0u);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(tags[0], first->tag);
    EXPECT_EQ(tags[1], second->tag);
    EXPECT_EQ(tags[2], link->tag);

    /* a deleted one leaves a gap that is skipped */
    ASSERT_EQ(delete_node(first), 0u);
    count = 8;
    ASSERT_EQ(ORSA_get_persistent_nodes(tags, &count), 0u);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(tags[0], second->tag);

    HmPersistenceInfo info;
    // Key A is the group the action ran on, key B the action, and the key texts are copied slot by
    // slot, including slot 5.
    ASSERT_EQ(ORSA_get_persistence_info(link->tag, &info), 0u);
    EXPECT_EQ(info.key_b_tag, make->tag);
    EXPECT_EQ(info.key_a_tag, ctl->tag);
    EXPECT_STREQ(info.keys[0], "key zero");
    EXPECT_STREQ(info.keys[5], "key five");
    ASSERT_EQ(ORSA_get_persistence_info(second->tag, &info), 0u);
    EXPECT_EQ(info.key_b_tag, make->tag);
    // A group made without an action has no record and is refused, as are a property and a null
    // info pointer.
    EXPECT_EQ(ORSA_get_persistence_info(ctl->tag, &info), 1u); /* not persistent */
    EXPECT_EQ(ORSA_get_persistence_info(name->tag, &info), 1u);
    EXPECT_EQ(ORSA_get_persistence_info(link->tag, nullptr), 1u);
}

/* Persistent groups and links name the group their action ran on (key A) and
 * the action (key B). When that group goes, they stop being persistent: the
 * saved-tree walk and the API must not read the freed key group. */
TEST_F(ApiTree, DeletedKeyGroupLeavesNoReferenceBehind)
{
    static u8 kbits[32], pbits[32];
    memset(kbits, 0, sizeof kbits);
    memset(pbits, 0, sizeof pbits);
    HmNode *key = b.instance(ctl, "Target", kbits, 256);
    ASSERT_NE(key, nullptr);
    HmNode *key_action = b.action(key, "Make", &make_desc);
    ASSERT_NE(key_action, nullptr);
    /* one group and one link made by an action that ran on key ... */
    HmNode *orphan = b.instance(ctl, "Portal", pbits, 128, key_action);
    ASSERT_NE(orphan, nullptr);
    hm_set_keys(orphan, key, HM_GROUP(orphan)->key_b, nullptr);
    HmNode *orphan_link = create_link(sub, "Made", ctl, key, make, nullptr);
    /* ... and one made on the controller, which stays */
    HmNode *kept = b.instance(ctl, "Portal", pbits, 128, make);
    ASSERT_TRUE(orphan_link && kept);
    hm_set_keys(kept, ctl, HM_GROUP(kept)->key_b, nullptr);
    strcpy(HM_GROUP(kept)->keys[0], "3");

    // Deleting key drops orphan and orphan_link from the persistent set; only kept, whose key A is
    // ctl, stays.
    ASSERT_EQ(delete_node(key), 0u);

    HmPersistenceInfo info;
    EXPECT_EQ(ORSA_get_persistence_info(orphan->tag, &info), 1u);
    EXPECT_EQ(ORSA_get_persistence_info(orphan_link->tag, &info), 1u);
    ASSERT_EQ(ORSA_get_persistence_info(kept->tag, &info), 0u);
    EXPECT_EQ(info.key_a_tag, ctl->tag);
    EXPECT_EQ(info.key_b_tag, make->tag);
    u32 tags[8];
    i32 count = 8;
    ASSERT_EQ(ORSA_get_persistent_nodes(tags, &count), 0u);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(tags[0], kept->tag);

    char *text = nullptr;
    size_t size = 0;
    // open_memstream grows text as save_node writes; after fclose, text and size hold the output,
    // and the buffer is freed once copied.
    FILE *f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(save_node(root, f, 0), 0u);
    fclose(f);
    std::string saved(text, size);
    free(text);
    char kept_label[HM_NAME_SIZE];
    hm_node_label(kept, kept_label);
    // One line per persistent node: kind, its path, key A's path, key B's path, and the key text
    // "3".
    EXPECT_EQ(saved, "GROUP|ROOT/Kalderstone0/" + std::string(kept_label) + "|ROOT/Kalderstone0|ROOT/Kalderstone0/MakeTargets|3\n");
}

} // namespace

namespace {

/* A tree marked stale (a NIC request saw the function count change) is built
 * again at the next API entry. The calls that take two tags must look them up
 * in the rebuilt tree: a lookup made before the rebuild would hold nodes the
 * rebuild freed. */
TEST_F(ApiTree, StaleTreeIsRebuiltBeforeTagsAreLookedUp)
{
    // Each case is one API call taking tags that were looked up before the tree was marked stale.
    enum Call { GetValue, SetValue, DoAction, NodeName };
    struct {
        Call call;
        const char *what;
    } cases[] = {
        {GetValue, "ORSA_get_property_val"},
        {SetValue, "ORSA_set_property_val"},
        {DoAction, "ORSA_do_action"},
        {NodeName, "ORSA_get_node_name"},
    };
    // Static, because the action nodes point at the descriptor; with 0 parameters the action would
    // run on an empty array.
    static HmAction desc{};
    desc = HmAction{make_targets, 0, 0, {}};
    for (auto &c : cases) {
        /* every case builds its own dynamic group: the rebuild of the case
         * before took the fixture's away */
        HmNode *g = b.instance(root, "Stale", target_bits, 256);
        ASSERT_NE(g, nullptr) << c.what;
        HmNode *p = b.property(g, "Value", HM_TYPE_STRING, HM_PROP_WRITABLE, 0, 32, "", "old");
        HmNode *a = b.action(g, "Act", &desc);
        ASSERT_TRUE(p != nullptr && a != nullptr) << c.what;
        u32 group_tag = g->tag, prop_tag = p->tag, action_tag = a->tag;
        rec = Recorded{};
        // Setting the flag makes the next API entry rebuild the tree, and the rebuild drops the
        // dynamic group just made.
        orsa_hierarchy_stale = 1;
        char text[HM_VALUE_SIZE] = "new";
        HmValueSlot params[HM_MAX_PARAMS] = {};
        u32 rc = 0;
        switch (c.call) {
        case GetValue:
            rc = ORSA_get_property_val(group_tag, prop_tag, text, sizeof text);
            break;
        case SetValue:
            rc = ORSA_set_property_val(group_tag, prop_tag, text, sizeof text);
            break;
        case DoAction:
            rc = ORSA_do_action(group_tag, action_tag, params, nullptr);
            break;
        case NodeName:
            rc = ORSA_get_node_name(group_tag, text, HM_KIND_GROUP);
            break;
        }
        EXPECT_EQ(orsa_hierarchy_stale, 0) << c.what;
        // After the rebuild the tags name no node: each call returns 1, runs no handler, and
        // get_node finds nothing.
        EXPECT_EQ(rc, 1u) << c.what << ": the tags name no node of the rebuilt tree";
        EXPECT_EQ(rec.calls, 0) << c.what;
        EXPECT_EQ(get_node((i32)group_tag), nullptr) << c.what;
    }
}

/* Leaving never rebuilds a stale tree: the last client takes it down, and for
 * the others the next call that walks the tree rebuilds it. */
TEST_F(ApiTree, ExitLeavesAStaleTreeToTheNextCall)
{
    // A second ORSA_init means ORSA_exit only drops the client count to 1 and leaves the tree in
    // place.
    ASSERT_EQ(ORSA_init(), 0u); /* a second client */
    HmProperty *version = HM_PROPERTY(&ORSAServiceVersion_node);
    // A marker in the version property shows whether the tree was rebuilt: a rebuild gives the
    // property its value again.
    orsa_strlcpy(version->value, "held by a client", sizeof version->value);
    orsa_hierarchy_stale = 1;
    EXPECT_EQ(ORSA_exit(), 0u);
    EXPECT_EQ(orsa_client_count, 1);
    EXPECT_EQ(orsa_hierarchy_stale, 1) << "left to the next call";
    EXPECT_STREQ(HM_PROPERTY(&ORSAServiceVersion_node)->value, "held by a client") << "not rebuilt on the way out";
    u32 parent = 99;
    // The next call that walks the tree clears the flag and replaces the marker.
    EXPECT_EQ(ORSA_get_parent_tag(0, &parent), 0u);
    EXPECT_EQ(orsa_hierarchy_stale, 0);
    EXPECT_STRNE(HM_PROPERTY(&ORSAServiceVersion_node)->value, "held by a client") << "rebuilt at the next call";
}

/* The state file reads every property through the API's read path while it
 * walks the tree. A handler whose command finds the NIC functions changed
 * marks the tree stale; the walk must go on over the tree it holds, and the
 * rebuild waits for the next API entry. */
TEST_F(ApiTree, StateFileWalkIsNeverRebuiltUnderneath)
{
    struct Stale {
        // Marks the tree stale on every access, then serves the value through
        // handle_internal_property, so the walk still gets real values.
        static u32 handler(HmNode *property, char *value, u32 mode)
        {
            orsa_hierarchy_stale = 1;
            return handle_internal_property(property, value, mode);
        }
    };
    HmNode *g = b.instance(root, "Walked", target_bits, 256);
    ASSERT_NE(g, nullptr);
    const char *names[] = {"First", "Second", "Third"};
    for (const char *n : names)
        ASSERT_NE(b.property(g, n, HM_TYPE_STRING, HM_PROP_WRITABLE, 0, 32, "", n, Stale::handler), nullptr);

    char text[4096] = {};
    // Room is one byte short of the array, so the zeroed last byte keeps text terminated for
    // strstr.
    FILE *file = fmemopen(text, sizeof text - 1, "w");
    ASSERT_NE(file, nullptr);
    // All three property names appear in the output, so the walk went on after the first handler
    // marked the tree stale, and the flag is still set afterwards.
    EXPECT_EQ(save_node(g, file, HM_PROP_WRITABLE), 0u);
    fclose(file);
    EXPECT_EQ(orsa_hierarchy_stale, 1) << "left to the next API entry";
    for (const char *n : names)
        EXPECT_NE(strstr(text, n), nullptr) << n << " in:\n" << text;

    u32 parent = 99;
    // The next API entry does the rebuild and clears the flag.
    EXPECT_EQ(ORSA_get_parent_tag(0, &parent), 0u);
    EXPECT_EQ(orsa_hierarchy_stale, 0);
}

} // namespace
