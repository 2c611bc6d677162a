// The builder contract on small kinds of our own: numbering, capacity,
// reuse, slices per parent, keys and priorities, new-tag reporting, and
// that a failed build leaves the kind's bitmap and the tree as they were.
#include <cstring>
#include <vector>

#include "schema/kind_table.h"
#include "schema_test_util.h"

namespace {

SCHEMA_DESCRIPTOR(TEST_Widget_Poke, "do_NothingYet", 1,
                  SCHEMA_PARAM(1, "Force", T_INTEGER, 1, 9, "", "How hard to poke."));

schema::SchemaRow widget_rows[] = {
    SCHEMA_PROP("Colour", RW, T_LIST, 3, 5, "red", "red,green,blue", "handle_internal_property", "Colour."),
    SCHEMA_GROUP("Box", "A static box.", nullptr),
        SCHEMA_PROP("Size", RO, T_INTEGER, 0, 9, "3", "", "handle_not_written_yet", "Size."),
    SCHEMA_END(),
    SCHEMA_ACTION("Poke", "Pokes the widget.", TEST_Widget_Poke_spec),
};

// Three widgets below ROOT, two gadgets below each widget's Box.
SCHEMA_KIND(kind_Widget, "initialize_Widget", "Widget", "A widget.", 3, 1, nullptr, widget_rows);

schema::SchemaRow gadget_rows[] = {
    SCHEMA_PROP("Weight", RO, T_INTEGER, 0, 9, "1", "", "handle_internal_property", "Weight."),
};
SCHEMA_KIND(kind_Gadget, "initialize_Gadget", "Gadget", "A gadget.", 2, 3, nullptr, gadget_rows);
// A kind that reserved a slice for the first widget only.
SCHEMA_KIND(kind_Tiny, "initialize_Tiny", "Tiny", "A tiny thing.", 1, 1, nullptr, gadget_rows);

HmNode *widget(HmNode *key_a = nullptr, HmNode *key_b = nullptr, HmValueSlot *keys = nullptr)
{
    return schema::schema_build_instance(&kind_Widget, &ROOT, key_a, key_b, keys);
}

class SchemaBuilderContract : public TreeTest {
protected:
    void TearDown() override
    {
        TreeTest::TearDown();
        // exit_hm deleted every instance, which clears their bits.
        for (u32 i = 0; i < kind_Widget.bitmap_bytes; i++)
            EXPECT_EQ(kind_Widget.bitmap[i], 0) << "widget byte " << i;
        for (u32 i = 0; i < kind_Gadget.bitmap_bytes; i++)
            EXPECT_EQ(kind_Gadget.bitmap[i], 0) << "gadget byte " << i;
    }
};

// Builds take numbers 0, 1 and 2 in turn, which sets bits 0 to 2 of the first bitmap byte (0x7). A
// fourth build is refused.
TEST_F(SchemaBuilderContract, TakesLowestFreeNumberUpToCapacityThenRefuses)
{
    HmNode *w[3];
    // Each node keeps the kind's name "Widget", while a path lookup finds it by the lower-case
    // name plus its number, as "widget2" shows.
    for (int i = 0; i < 3; i++) {
        w[i] = widget();
        ASSERT_NE(w[i], nullptr);
        EXPECT_EQ(instance_number(w[i]), i);
        EXPECT_STREQ(w[i]->name, "Widget");
    }
    EXPECT_EQ(kind_Widget.bitmap[0], 0x7);
    EXPECT_EQ(at(&ROOT, "widget2", HM_KIND_GROUP), w[2]);

    // The snapshot is taken before the refused build, so that any child or allocation it leaves
    // behind is caught.
    const int before = child_count(&ROOT);
    const i32 live = orsa_counter;
    // Three widgets is the capacity given in kind_Widget, so this build must return null rather
    // than take a fourth bit.
    EXPECT_EQ(widget(), nullptr);
    EXPECT_EQ(child_count(&ROOT), before);
    EXPECT_EQ(orsa_counter, live) << "a refused build allocates nothing";
    EXPECT_EQ(kind_Widget.bitmap[0], 0x7);
}

// Deleting the middle widget clears only its bit (0x7 becomes 0x5). The next build then takes the
// lowest free number, 1, rather than 3.
TEST_F(SchemaBuilderContract, ReusesADeletedNumberAndKeepsInstancesInOrder)
{
    HmNode *w0 = widget(), *w1 = widget(), *w2 = widget();
    ASSERT_TRUE(w0 && w1 && w2);
    ASSERT_EQ(delete_node(w1), 0u);
    EXPECT_EQ(kind_Widget.bitmap[0], 0x5);

    HmNode *again = widget();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(instance_number(again), 1);
    EXPECT_EQ(kind_Widget.bitmap[0], 0x7);
    // Siblings of one kind stay contiguous and ascending.
    EXPECT_EQ(w0->next, again);
    EXPECT_EQ(again->next, w2);
}

// The render format shown is one line per node: P for a property (access, type, range, default,
// list, and "cache" or "own"), G for a group, A for an action with its parameter count, and "-"
// for an action parameter. Nesting is shown by two spaces.
TEST_F(SchemaBuilderContract, BuildsChildrenInRowOrderWithTheirFields)
{
    HmNode *w = widget();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(render(w), "P Colour rw list 3..5 \"red\" [red,green,blue] cache\n"
                         "G Box\n"
                         "  P Size ro integer 0..9 \"3\" [] own\n"
                         "A Poke 1\n"
                         "  - Force req integer 1..9 []\n");
    EXPECT_STREQ(w->description, "A widget.");
    HmNode *poke = at(w, "Poke", HM_KIND_ACTION);
    ASSERT_NE(poke, nullptr);
    // All Poke nodes point at this one descriptor object, so a node never owns its action body.
    EXPECT_EQ(poke->body, &TEST_Widget_Poke_action) << "the descriptor is shared, not copied";
    EXPECT_STREQ(HM_ACTION(poke)->params[0].description, "How hard to poke.");
    HmNode *box = at(w, "Box", HM_KIND_GROUP);
    ASSERT_NE(box, nullptr);
    // Box comes from a row of the kind, not from a builder, so it gets no instance record and no
    // bit.
    EXPECT_EQ(hm_instance_info(box), nullptr) << "a static subgroup has no instance record";
}

// Size names a handler with no function behind it, yet the node still gets a callable handler. It
// refuses both modes and leaves the stored value alone.
TEST_F(SchemaBuilderContract, UnboundHandlersKeepTheValueAndAnswerNotSupported)
{
    HmNode *w = widget();
    ASSERT_NE(w, nullptr);
    HmNode *size = at(w, "Box/Size", HM_KIND_PROPERTY);
    ASSERT_NE(size, nullptr);
    HmProperty *p = HM_PROPERTY(size);
    ASSERT_NE(p->handler, nullptr);
    // The buffer starts as "x", so the later check for "3" shows that the get filled in the stored
    // default before refusing.
    char v[HM_VALUE_SIZE] = "x";
    EXPECT_EQ(p->handler(size, v, HM_MODE_GET), (u32)ORSA_STATUS_NOT_SUPPORTED) << "no value passes for a real one";
    EXPECT_EQ(orsa_last_status_code, (u32)ORSA_STATUS_NOT_SUPPORTED);
    EXPECT_STREQ(v, "3") << "the default stays in the buffer";
    // A set of "7" must be refused without touching the stored value.
    strcpy(v, "7");
    EXPECT_EQ(p->handler(size, v, HM_MODE_SET), (u32)ORSA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(orsa_last_status_code, (u32)ORSA_STATUS_NOT_SUPPORTED);
    EXPECT_STREQ(p->value, "3");

    // The unbound action handler answers the same way as the unbound property handler.
    HmNode *poke = at(w, "Poke", HM_KIND_ACTION);
    HmValueSlot params[HM_MAX_PARAMS] = {};
    ASSERT_NE(HM_ACTION(poke)->handler, nullptr);
    EXPECT_EQ(HM_ACTION(poke)->handler(w, poke, params), (u32)ORSA_STATUS_NOT_SUPPORTED);
}

// Gadget numbering restarts under each widget's Box. The bitmap byte used is the widget's number:
// box0 sets byte 0 to 0x1, box2 sets byte 2 to 0x3, and byte 1 stays 0.
TEST_F(SchemaBuilderContract, NumbersInstancesPerParentSlice)
{
    HmNode *w0 = widget(), *w1 = widget(), *w2 = widget();
    ASSERT_TRUE(w0 && w1 && w2);
    HmNode *box0 = at(w0, "Box", HM_KIND_GROUP), *box2 = at(w2, "Box", HM_KIND_GROUP);
    HmNode *g00 = schema::schema_build_instance(&kind_Gadget, box0, nullptr, nullptr, nullptr);
    HmNode *g20 = schema::schema_build_instance(&kind_Gadget, box2, nullptr, nullptr, nullptr);
    HmNode *g21 = schema::schema_build_instance(&kind_Gadget, box2, nullptr, nullptr, nullptr);
    ASSERT_TRUE(g00 && g20 && g21);
    EXPECT_EQ(instance_number(g00), 0);
    EXPECT_EQ(instance_number(g20), 0);
    EXPECT_EQ(instance_number(g21), 1);
    // A third gadget under box2 is refused, because each parent allows two.
    EXPECT_EQ(schema::schema_build_instance(&kind_Gadget, box2, nullptr, nullptr, nullptr), nullptr);
    // Slice = widget number x one byte.
    EXPECT_EQ(kind_Gadget.bitmap[0], 0x1);
    EXPECT_EQ(kind_Gadget.bitmap[1], 0x0);
    EXPECT_EQ(kind_Gadget.bitmap[2], 0x3);
    // An instance record points at the start of its parent's slice, not at the start of the kind's
    // bitmap.
    EXPECT_EQ(hm_instance_info(g21)->bitmap, kind_Gadget.bitmap + 2);
}

// kind_Tiny reserved one slice, so a parent under widget1 would need slice 1. That parent is
// refused before anything is allocated, and widget0's Box still works.
TEST_F(SchemaBuilderContract, RefusesAParentBeyondTheSlicesItReserved)
{
    HmNode *w0 = widget(), *w1 = widget();
    ASSERT_TRUE(w0 && w1);
    const i32 live = orsa_counter;
    EXPECT_EQ(schema::schema_build_instance(&kind_Tiny, at(w1, "Box"), nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(orsa_counter, live);
    EXPECT_NE(schema::schema_build_instance(&kind_Tiny, at(w0, "Box"), nullptr, nullptr, nullptr), nullptr);
}

// An unkeyed build gets priority 0, no key_b and six empty key strings.
TEST_F(SchemaBuilderContract, KeyBTakesTheNextPersistencyPriority)
{
    HmNode *plain = widget();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(HM_GROUP(plain)->persistency_priority, 0u);
    EXPECT_EQ(HM_GROUP(plain)->key_b, nullptr);
    for (int i = 0; i < HM_MAX_PARAMS; i++)
        EXPECT_STREQ(HM_GROUP(plain)->keys[i], "");

    HmNode *poke = at(plain, "Poke", HM_KIND_ACTION);
    // The keys are stored as given, including the empty middle slots.
    HmValueSlot keys[HM_MAX_PARAMS] = {"7", "", "", "", "", "last"};
    // persistency_priority is a global counter. Each keyed build takes its current value and
    // raises it by one.
    const u32 next = persistency_priority;
    HmNode *a = widget(plain, poke, keys);
    // This build has key_b but no key array, and still takes the next priority.
    HmNode *b = widget(plain, poke, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(HM_GROUP(a)->persistency_priority, next);
    EXPECT_EQ(HM_GROUP(b)->persistency_priority, next + 1);
    EXPECT_EQ(persistency_priority, next + 2);
    EXPECT_EQ(HM_GROUP(a)->key_a, plain);
    EXPECT_EQ(HM_GROUP(a)->key_b, poke);
    EXPECT_STREQ(HM_GROUP(a)->keys[0], "7");
    EXPECT_STREQ(HM_GROUP(a)->keys[5], "last");
}

TEST_F(SchemaBuilderContract, ReportsNewTagsUpTo4097PerAction)
{
    // The vector is longer than the limit and filled with 0xdead. A write past HM_MAX_NEW_TAGS
    // would then show up in the last check.
    std::vector<u32> tags(HM_MAX_NEW_TAGS + 8, 0xdead);
    // Outside an action nothing is appended.
    HmNode *w0 = widget();
    ASSERT_NE(w0, nullptr);
    EXPECT_EQ(new_tag_index, 0u);

    // From here on, each built instance appends its tag at new_tag_index and raises the index.
    orsa_internal_new_tags = tags.data();
    new_tag_index = 0;
    HmNode *w1 = widget();
    ASSERT_NE(w1, nullptr);
    EXPECT_EQ(new_tag_index, 1u);
    EXPECT_EQ(tags[0], w1->tag);

    // The 4097th group of one action is still reported ...
    new_tag_index = HM_MAX_NEW_TAGS - 1;
    HmNode *g = schema::schema_build_instance(&kind_Gadget, at(w0, "Box"), nullptr, nullptr, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(tags[HM_MAX_NEW_TAGS - 1], g->tag);
    EXPECT_EQ(new_tag_index, HM_MAX_NEW_TAGS);

    // ... the 4098th is refused and leaves no trace.
    const int before = child_count(&ROOT);
    const u8 bits = kind_Widget.bitmap[0];
    const i32 live = orsa_counter;
    testing::internal::CaptureStdout();
    // Hitting the limit prints one line to stdout and undoes everything: no child, no bit, no
    // allocation, no index step, and no write to the slot past the limit.
    EXPECT_EQ(widget(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Too many groups added in this action\n");
    EXPECT_EQ(child_count(&ROOT), before);
    EXPECT_EQ(kind_Widget.bitmap[0], bits);
    EXPECT_EQ(orsa_counter, live);
    EXPECT_EQ(new_tag_index, HM_MAX_NEW_TAGS);
    EXPECT_EQ(tags[HM_MAX_NEW_TAGS], 0xdeadu);
}

// Every allocation of a build may fail; each failure must leave the bitmap
// and the tree as they were, and free all it took. A persistent group is
// made with its keys recorded, or not at all (a group with a priority and
// no keys would be listed as persistent and refused as such).
TEST_F(SchemaBuilderContract, FailedBuildLeavesBitmapAndTreeUnchanged)
{
    // A gadget is already in box, so the gadget case builds number 1. The widget case builds
    // widget1, and the keyed case then builds widget2.
    HmNode *w0 = widget();
    ASSERT_NE(w0, nullptr);
    HmNode *box = at(w0, "Box");
    HmNode *poke = at(w0, "Poke", HM_KIND_ACTION);
    ASSERT_NE(schema::schema_build_instance(&kind_Gadget, box, nullptr, nullptr, nullptr), nullptr);

    struct Case {
        const char *what;
        schema::SchemaKind *kind;
        HmNode *parent;
        HmNode *key_a, *key_b;
    } cases[] = {{"widget below ROOT", &kind_Widget, &ROOT, nullptr, nullptr},
                 {"gadget below Box", &kind_Gadget, box, nullptr, nullptr},
                 {"a widget made by the first one's Poke", &kind_Widget, &ROOT, w0, poke}};
    for (const Case &c : cases) {
        int failures = 0;
        // k arms a failure at the k-th allocation of the build. The loop ends at the first k where
        // the build succeeds, which is the first k past all the allocations the build makes.
        for (i32 k = 0;; k++) {
            std::vector<u8> bits(c.kind->bitmap, c.kind->bitmap + c.kind->bitmap_bytes);
            const int children = child_count(c.parent);
            const i32 live = orsa_counter;
            const u32 priority = persistency_priority;
            orsa_dmalloc_fail_countdown = k;
            HmNode *n = schema::schema_build_instance(c.kind, c.parent, c.key_a, c.key_b, nullptr);
            // A countdown below zero means the armed failure was reached during this build.
            const bool hit = orsa_dmalloc_fail_countdown < 0;
            // Disarming right after the build keeps the checks that follow from hitting injected
            // failures.
            orsa_dmalloc_fail_countdown = -1;
            if (n != nullptr) {
                // A build that returns a node must not have passed through a failed allocation.
                ASSERT_FALSE(hit) << c.what << ": a failed allocation was ignored at " << k;
                HmPersistenceInfo info;
                // Only the case with key_b is made persistent; the other two return 1 here.
                EXPECT_EQ(ORSA_get_persistence_info(n->tag, &info), c.key_b != nullptr ? 0u : 1u) << c.what;
                break;
            }
            failures++;
            // The priority counter must not advance for a persistent build that failed.
            EXPECT_EQ(persistency_priority, priority) << c.what << ", allocation " << k;
            EXPECT_TRUE(std::equal(bits.begin(), bits.end(), c.kind->bitmap)) << c.what << ", allocation " << k;
            EXPECT_EQ(child_count(c.parent), children) << c.what << ", allocation " << k;
            // Everything taken was given back; the failed allocation took nothing.
            EXPECT_EQ(orsa_counter, live) << c.what << ", allocation " << k;
            // This guards against an endless loop if a build never succeeds.
            ASSERT_LT(k, 1000);
        }
        // Each case must have shown more than three allocation points that can fail.
        EXPECT_GT(failures, 3) << c.what;
    }
}

}  // namespace
