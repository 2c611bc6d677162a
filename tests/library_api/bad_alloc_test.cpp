// The library's own containers (std::vector, std::string) allocate through
// operator new, which the library's allocation countdown does not cover: in
// this program operator new throws std::bad_alloc at a countdown of its
// own, armed on the calling thread around one call of an exported entry
// point. No exception may leave an entry point (a C client, or the host's
// iSCSI management framework, has no handler: its process would end); the
// call answers the no-memory status and leaves no block behind.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "api_host.h"
#include "backend/orsa_gateway.h"
#include "drelmo_ima.h"
#include "schema/bootstrap.h"
#include "tree/hm_log.h"
#include "tree/hm_status.h"

namespace {

thread_local int new_countdown = -1;
// Throws std::bad_alloc from the library's n-th open of an iSCSI device
// (-1: never): it stands for anything a start-up step might still throw past
// the library's own catches. Discovery opens each of them while it holds no
// block (an exception leaves behind the blocks of the frames it passes: the
// library frees them on its own roads only).
thread_local int open_throw_countdown = -1;
const char *const kIscsiDevice = "/vmfs/devices/char/vmkdriver/sorblock_";
// Or from the first request to a device (an ioctl) once the library has made
// this many allocations (-1: never), so that a sweep's points spread over
// the length of a call: the devices are opened in a probe at the start,
// requests go to them all the way. Counted by the allocation countdown armed
// out of reach.
thread_local int request_throw_after_allocations = -1;
constexpr i32 kOutOfReach = 1 << 30;
// The allocation count at each request (when kept).
thread_local std::vector<int> *requests_at = nullptr;

int allocations_made()
{
    return orsa_dmalloc_fail_countdown < 0 ? -1 : kOutOfReach - orsa_dmalloc_fail_countdown;
}

void open_may_throw(const char *path)
{
    if (strncmp(path, kIscsiDevice, strlen(kIscsiDevice)) == 0 && open_throw_countdown >= 0 &&
        open_throw_countdown-- == 0)
        throw std::bad_alloc();
}

void request_may_throw()
{
    if (requests_at != nullptr)
        requests_at->push_back(allocations_made());
    if (request_throw_after_allocations >= 0 && allocations_made() >= request_throw_after_allocations) {
        request_throw_after_allocations = -1;
        throw std::bad_alloc();
    }
}

void *allocate(std::size_t size)
{
    if (new_countdown >= 0 && new_countdown-- == 0)
        throw std::bad_alloc();
    if (void *p = malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

// The emulated devices answer in this process, with containers of their
// own; a device never throws at the library, so the countdown rests while
// one answers (the program links with --wrap for open, open64 and ioctl).
struct Paused {
    int saved = new_countdown;
    Paused() { new_countdown = -1; }
    ~Paused() { new_countdown = saved; }
};

} // namespace

extern "C" {
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __real_ioctl(int fd, unsigned long request, ...);

int __wrap_open(const char *path, int flags, mode_t mode)
{
    open_may_throw(path);
    Paused p;
    return __real_open(path, flags, mode);
}
int __wrap_open64(const char *path, int flags, mode_t mode)
{
    open_may_throw(path);
    Paused p;
    return __real_open64(path, flags, mode);
}
int __wrap_ioctl(int fd, unsigned long request, void *arg)
{
    request_may_throw();
    Paused p;
    return __real_ioctl(fd, request, arg);
}
}

void *operator new(std::size_t size)
{
    return allocate(size);
}
void *operator new[](std::size_t size)
{
    return allocate(size);
}
// A nothrow allocation throws nothing at anyone; its caller takes none.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return malloc(size != 0 ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return malloc(size != 0 ? size : 1);
}
void operator delete(void *p) noexcept
{
    free(p);
}
void operator delete[](void *p) noexcept
{
    free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    free(p);
}

namespace {

class BadAlloc : public ApiHost {
protected:
    void SetUp() override
    {
        ApiHost::SetUp();
        ASSERT_EQ(ORSA_init(), 0u);
        ASSERT_EQ(IMA_VMW_PluginInit(0x5a), IMA_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        IMA_VMW_PluginCleanup();
        ApiHost::TearDown();
    }
    static u32 tag_of(u32 group, const char *name, u32 kind)
    {
        u32 tag = 0;
        return ORSA_get_node_tag(group, name, &tag, kind) == 0 ? tag : 0xFFFFFFFFu;
    }
    static u32 last_code()
    {
        u32 code = 0;
        char text[ORSA_STATUS_TEXT_SIZE];
        ORSA_get_last_status(&code, text);
        return code;
    }
};

// A call, what it answers when an allocation failed, and whether that
// answer comes with status 16 (the tree calls). A call whose road can do
// without what it failed to allocate answers as that road does.
struct Call {
    const char *what;
    std::function<u32()> run;
    u32 no_memory;
    bool orsa;
    std::function<void()> prepare = [] {};
    bool may_do_without = false;
};

TEST_F(BadAlloc, NoExceptionLeavesAnExportedEntryPoint)
{
    const u32 vsk = tag_of(0, "Kalderstone1", HM_KIND_GROUP);
    const u32 pm = tag_of(vsk, "ProfileManagement", HM_KIND_GROUP);
    const u32 save = tag_of(pm, "SaveProfile", HM_KIND_ACTION);
    ASSERT_NE(save, 0xFFFFFFFFu);
    const u32 nic = tag_of(tag_of(0, "Kalderstone0", HM_KIND_GROUP), "NICPhysicalHBA0", HM_KIND_GROUP);
    const u32 mac = tag_of(nic, "MACAddress", HM_KIND_PROPERTY);
    ASSERT_NE(mac, 0xFFFFFFFFu);
    IMA_OID_LIST *list = nullptr;
    int esx_edits = 0;

    const Call calls[] = {
        {"SaveProfile",
         [&] {
             HmValueSlot params[HM_MAX_PARAMS];
             memset(params, ORSA_PARAM_NOT_GIVEN, sizeof params);
             return ORSA_do_action(pm, save, params, nullptr);
         },
         ORSA_STATUS_NO_MEMORY, true},
        // A NIC command looks the host's interface names up in esx.conf,
        // indexed again when the file changed; without the index it goes
        // on without the names.
        {"a NIC property read after esx.conf changed",
         [&] {
             char value[HM_VALUE_SIZE];
             return ORSA_get_property_val(nic, mac, value, sizeof value);
         },
         ORSA_STATUS_NO_MEMORY, true,
         [&] {
             FILE *f = fopen("/etc/vmware/esx.conf", "a");
             ASSERT_NE(f, nullptr);
             fprintf(f, "/comment = \"%d\"\n", ++esx_edits);
             fclose(f);
         },
         true},
        {"IMA_GetPhbaOidList", [&] { return IMA_GetPhbaOidList(&list); }, IMA_ERROR_UNKNOWN_ERROR, false},
        {"IMA_GetLhbaOidList", [&] { return IMA_GetLhbaOidList(&list); }, IMA_ERROR_UNKNOWN_ERROR, false},
        {"IMA_GetLnpOidList", [&] { return IMA_GetLnpOidList(&list); }, IMA_ERROR_UNKNOWN_ERROR, false},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.what);
        int points = 0;
        for (int k = 0;; k++) {
            c.prepare();
            list = nullptr;
            const i32 live = orsa_counter;
            u32 rc = 0;
            bool thrown = false;
            new_countdown = k;
            try {
                rc = c.run();
            } catch (...) {
                thrown = true;
            }
            const bool failed = new_countdown < 0;
            new_countdown = -1;
            if (list != nullptr)
                IMA_FreeMemory(list);
            if (!failed)
                break;
            points++;
            EXPECT_FALSE(thrown) << "point " << k << ": an exception left the entry point";
            if (thrown)
                continue;
            if (!c.may_do_without) {
                EXPECT_EQ(rc, c.no_memory) << "point " << k;
                if (c.orsa) {
                    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_NO_MEMORY) << "point " << k;
                }
            }
            EXPECT_EQ(orsa_counter, live) << "point " << k << ": a block left behind";
        }
        EXPECT_GT(points, 0) << "the call allocates through operator new";
    }
}

} // namespace

namespace {

// The tree below a group as text, tags left out (a rebuilt tree may number
// its nodes otherwise): each child's label, its groups first, then its
// properties and its actions.
std::string tree_text(u32 tag, int depth = 0)
{
    static const struct {
        u32 filter, kind;
        const char *word;
    } kinds[] = {{ORSA_FILTER_GROUPS, HM_KIND_GROUP, "group"},
                 {ORSA_FILTER_PROPERTIES, HM_KIND_PROPERTY, "property"},
                 {ORSA_FILTER_ACTIONS, HM_KIND_ACTION, "action"}};
    std::string out;
    for (const auto &k : kinds) {
        std::vector<u32> tags(ORSA_MAX_CHILD_TAGS);
        u32 count = ORSA_MAX_CHILD_TAGS;
        if (ORSA_get_child_tags(tag, tags.data(), &count, k.filter) != 0)
            return out + "(unreadable)\n";
        for (u32 i = 0; i < count; i++) {
            char name[HM_NAME_SIZE] = "";
            ORSA_get_node_name(tags[i], name, k.kind);
            out += std::string((size_t)depth * 2, ' ') + k.word + " " + name + "\n";
            if (k.kind == HM_KIND_GROUP)
                out += tree_text(tags[i], depth + 1);
        }
    }
    return out;
}

// Whether the tree is the one a clean start-up builds, without printing
// both trees when it is not.
::testing::AssertionResult whole_tree(const std::string &clean)
{
    const std::string now = tree_text(0);
    if (now == clean)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the tree has " << std::count(now.begin(), now.end(), '\n')
                                         << " nodes, a clean start-up's "
                                         << std::count(clean.begin(), clean.end(), '\n');
}

using InitThrows = ApiHost;

// An exception out of the start-up (caught at the entry point) leaves no
// client counted, no tree and no open log behind: the next ORSA_init builds
// the whole tree again, and the library holds no block of a tree no client
// has. The points are spread over the start-up's allocations, each thrown
// at the first device request after it: in the probe of the devices, and
// later, where the adapters' groups exist.
TEST_F(InitThrows, TheNextInitBuildsTheWholeTree)
{
    i32 live = orsa_counter;
    std::vector<int> requests;
    requests_at = &requests;
    orsa_dmalloc_fail_countdown = kOutOfReach;
    ASSERT_EQ(ORSA_init(), 0u);
    const int allocations = allocations_made();
    orsa_dmalloc_fail_countdown = -1;
    requests_at = nullptr;
    const std::string clean = tree_text(0);
    ASSERT_EQ(ORSA_exit(), 0u);
    ASSERT_EQ(orsa_counter, live);
    ASSERT_FALSE(requests.empty());
    constexpr int kPoints = 16;
    // The blocks a request's frames hold at most (its command and reply
    // buffers); a tree holds thousands.
    constexpr i32 kFrameBlocks = 4;
    int points = 0, sound = 0, last_thrown_at = -1;
    i32 most_lost = 0;
    for (int i = 0; i < kPoints; i++) {
        const int k = allocations * i / kPoints;
        SCOPED_TRACE(k);
        const int failures_before =
            ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        orsa_dmalloc_fail_countdown = kOutOfReach;
        request_throw_after_allocations = k;
        const u32 rc = ORSA_init();
        const bool thrown = request_throw_after_allocations < 0;
        request_throw_after_allocations = -1;
        orsa_dmalloc_fail_countdown = -1;
        if (!thrown) {
            EXPECT_EQ(rc, 0u);
            while (orsa_client_count > 0)
                ORSA_exit();
            continue;
        }
        points++;
        last_thrown_at = *std::lower_bound(requests.begin(), requests.end(), k);
        EXPECT_EQ(rc, (u32)ORSA_STATUS_NO_MEMORY) << "allocation " << k;
        EXPECT_EQ(orsa_client_count, 0) << "allocation " << k << ": a client counted";
        EXPECT_EQ(orsa_log_fp, nullptr) << "allocation " << k << ": the log left open";
        // The library frees a block on its own roads only: the frames the
        // exception passed lose theirs (a request's buffers), never the tree.
        // In the probe of the devices the start-up holds none.
        const i32 lost = orsa_counter - live;
        if (last_thrown_at == requests.front()) {
            EXPECT_EQ(lost, 0) << "allocation " << k << ": blocks left";
        }
        EXPECT_GE(lost, 0) << "allocation " << k;
        EXPECT_LE(lost, kFrameBlocks) << "allocation " << k << ": more blocks left than the frames hold";
        most_lost = std::max(most_lost, lost);
        ASSERT_EQ(ORSA_init(), 0u) << "allocation " << k;
        EXPECT_TRUE(whole_tree(clean)) << "allocation " << k;
        while (orsa_client_count > 0)
            ORSA_exit();
        ASSERT_EQ(orsa_counter, live + lost) << "allocation " << k << ": the next start and exit left blocks";
        live += lost;
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failures_before)
            sound++;
    }
    printf("ORSA_init thrown into: %d allocations, %zu device requests (the first after %d allocations, the last "
           "after %d), %d points, %d sound, the last after %d allocations; at most %d blocks of the frames lost\n",
           allocations, requests.size(), requests.front(), requests.back(), points, sound, last_thrown_at,
           (int)most_lost);
    EXPECT_GT(points, kPoints / 2);
    EXPECT_GE(last_thrown_at, allocations / 2) << "no point in the second half of the start-up";
}

// A stale tree is rebuilt at the next entry; an exception out of that
// rebuild leaves the tree stale, so that the call after it rebuilds it.
TEST_F(InitThrows, AStaleTreeRebuildCutShortRunsAgain)
{
    ASSERT_EQ(ORSA_init(), 0u);
    const std::string clean = tree_text(0);
    orsa_hierarchy_stale = 1;
    open_throw_countdown = 0;
    u32 tags[8];
    u32 count = 8;
    EXPECT_EQ(ORSA_get_child_tags(0, tags, &count, 0), (u32)ORSA_STATUS_NO_MEMORY);
    EXPECT_LT(open_throw_countdown, 0) << "the rebuild opened no iSCSI device";
    open_throw_countdown = -1;
    EXPECT_TRUE(whole_tree(clean));
    orsa_hierarchy_stale = 1;
    EXPECT_TRUE(whole_tree(clean));
    EXPECT_EQ(orsa_hierarchy_stale, 0) << "a later stale tree is not rebuilt";
}

// The exported hooks outside the ORSA_ calls (save_node, restore_hm,
// backend_client_init) take a C client's call too: an exception out of
// them is answered as by an ORSA_ call (16 with its status), and the tree
// is whole again for the next call. Each is thrown into at its first device
// request: a property read of the save, a replayed write of the restore, the
// client hook's rebuild of a stale tree.
TEST_F(InitThrows, TheExportedHooksAnswerAnExceptionAndKeepTheTree)
{
    ASSERT_EQ(ORSA_init(), 0u);
    const std::string clean = tree_text(0);
    const u32 mask = HM_PROP_READONLY | HM_PROP_WRITABLE;
    FILE *saved = tmpfile();
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(save_node(&ROOT, saved, mask), 0u);
    ASSERT_GT(ftell(saved), 0);
    FILE *scratch = tmpfile();
    ASSERT_NE(scratch, nullptr);
    struct Hook {
        const char *what;
        std::function<u32()> run;
        std::function<void()> prepare = [] {};
    } hooks[] = {
        {"save_node", [&] { return save_node(&ROOT, scratch, mask); }},
        {"restore_hm", [&] { return restore_hm(saved); }, [&] { rewind(saved); }},
        {"backend_client_init", [] { return backend_client_init(1); }, [] { orsa_hierarchy_stale = 1; }},
    };
    for (const Hook &h : hooks) {
        SCOPED_TRACE(h.what);
        h.prepare();
        orsa_dmalloc_fail_countdown = kOutOfReach;
        request_throw_after_allocations = 0;
        u32 rc = 0;
        bool escaped = false;
        try {
            rc = h.run();
        } catch (...) {
            escaped = true;
        }
        const bool thrown = request_throw_after_allocations < 0;
        request_throw_after_allocations = -1;
        orsa_dmalloc_fail_countdown = -1;
        ASSERT_TRUE(thrown) << "the call sent no device request";
        EXPECT_FALSE(escaped) << "an exception left the exported call";
        EXPECT_EQ(rc, (u32)ORSA_STATUS_NO_MEMORY);
        u32 code = 0;
        char text[ORSA_STATUS_TEXT_SIZE] = "";
        ORSA_get_last_status(&code, text);
        EXPECT_EQ(code, (u32)ORSA_STATUS_NO_MEMORY) << text;
        EXPECT_TRUE(whole_tree(clean));
    }
    fclose(saved);
    fclose(scratch);
}

} // namespace
