// The clock's task screens: rows, ids and cleaned texts; a task request
// served to the clock simulator over USB and over the sealed LAN link
// (details, pictures and every refusal); the picture loader's checks.
#include "assistant/clock_tasks.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>


#include "runtime/runtime_io.hpp"
#include "settings/character_store.hpp"
#include "settings/device_config.hpp"
#include "sim/intercom_sim.hpp"
#include "support/delivery_rig.hpp"
#include "support/encoded_pictures.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"
#include "support/run_on_io.hpp"

namespace vantrel::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Exercises the clock's task screens at three levels: the rows built from task records, the loader
// that scales a picture to RGB565, and whole requests served to a simulated clock. In the request
// tests the rig queues the clock's answer on a simulated desk, runs the serving coroutine to its
// end, then compares the actions the desk logged. Each such case runs over USB and over LAN with
// the same expectations, so the two routes must stay alike. The desk is reset at the start of each
// serve, so what is read back belongs to the latest request alone.
ClockTaskRecord record(std::string key, std::uint64_t observed) {
    ClockTaskRecord r;
    r.session_id = std::move(key);
    r.content_seq = observed;
    r.agent = "claude";
    r.event = "Stop";
    return r;
}

// The default open mode truncates, so a name can be written again with other bytes. The stream
// closes on return, which flushes the data before the loader opens the file.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ClockTaskRows, IdsArePinnedAndFollowTheObservedTime) {
    // The literal pins how an id is derived: a change to the derivation fails here even if ids
    // still differ from each other. Below, the same session with content_seq one higher must give
    // another id of the same 16 characters.
    EXPECT_EQ(clock_task_id(record("sess-1", 1718000000123)), "1da3407f70c18a0e");
    EXPECT_NE(clock_task_id(record("sess-1", 1718000000124)), "1da3407f70c18a0e");
    EXPECT_EQ(clock_task_id(record("sess-1", 1718000000124)).size(), 16u);
}

TEST(ClockTaskRows, CleanText) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string want;
    };
    // Limits count bytes, not characters: two 2-byte letters with a limit of 3 leave one letter,
    // and two 3-byte characters with a limit of 5 leave one. Control characters turn into blanks
    // before the ends are trimmed, while a newline inside the text stays. An invalid byte becomes
    // U+FFFD. The first literal is split because a hex escape takes in every hex digit after it,
    // so "\x01c" would be one character.
    const Case cases[] = {
        {"  a\tb\x01" "c\x7f" "d\u0085e\nf  ", 100, "a b c d e\nf"},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"\u00e9\u00e9", 3, "\u00e9"},           // never inside a character
        {"\u4e2d\u6587", 5, "\u4e2d"},
        {"\x01\x02 x \x03", 10, "x"},
        {"bad\xff", 10, "bad\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(clean_clock_text(c.in, c.max), c.want);
    }
}

TEST(ClockTaskRows, RowMembers) {
    ClockTaskRecord blank = record("s", 1);
    blank.summary = "  ";
    blank.updated_at_s = 1718000000;
    ClockTaskRecord long_title = record("t", 2);
    long_title.event = "PreToolUse";
    // The carriage return and the newline each become a blank, hence the two blanks expected in
    // the title. With the 10-byte agent prefix the text passes 64 bytes while still among the x's,
    // so the cut falls there.
    long_title.summary = "line one\r\nline\ttwo " + std::string(40, 'x') + "\u00e9\u00e9\u00e9";
    long_title.detail = std::string(200, 'd');
    long_title.next_step = std::string(100, 'n');
    long_title.local_images = {"1", "2", "3", "4", "5"};
    ClockTaskRecord permission = record("u", 3);
    permission.event = "PermissionRequest";
    permission.awaiting_permission = true;
    permission.summary = "run npm publish";
    const std::vector<ClockTaskRecord> records = {blank, long_title, permission};

    // The second argument caps the number of rows: 6 leaves all three here, and the calls at the
    // end of the test show 2 and 0 cutting the list.
    const json rows = build_clock_task_list(records, 6);
    ASSERT_EQ(rows.size(), 3u);
    // The dump compares the whole row at once, so an added or renamed member fails here. The JSON
    // library keeps object keys sorted, which is why the id comes first and the time last. A
    // summary of blanks counts as none, and the title falls back to the event.
    EXPECT_EQ(rows[0].dump(), R"({"id":")" + clock_task_id(blank) +
                                  R"(","images":0,"next":"","result":"","status":1,"title":"claude · Stop","updated":1718000000})");
    const std::string title = rows[1]["title"];
    EXPECT_LE(title.size(), 64u);
    EXPECT_EQ(title.find_first_of("\r\n\t"), std::string::npos);
    EXPECT_TRUE(title.starts_with("claude · line one  line two "));
    EXPECT_EQ(title, clean_clock_text("claude · line one  line two " + std::string(40, 'x') + "\u00e9\u00e9\u00e9", 64));
    EXPECT_EQ(rows[1]["status"], 0);
    // Five pictures are listed, but the row reports no more than three.
    EXPECT_EQ(rows[1]["images"], 3);
    EXPECT_EQ(rows[1]["result"], std::string(160, 'd'));
    EXPECT_EQ(rows[1]["next"], std::string(72, 'n'));
    EXPECT_EQ(rows[2]["status"], 2);
    // This record has a summary and no detail, and the summary is what appears as the result.
    EXPECT_EQ(rows[2]["result"], "run npm publish");
    // "claude · " is 10 bytes: the 2-byte letter at bytes 64 and 65 goes whole.
    ClockTaskRecord boundary = record("v", 4);
    boundary.summary = std::string(53, 'x') + "\u00e9";
    EXPECT_EQ(build_clock_task_list(std::vector{boundary}, 1)[0]["title"], "claude \u00b7 " + std::string(53, 'x'));
    boundary.summary = std::string(52, 'x') + "\u00e9";
    EXPECT_EQ(build_clock_task_list(std::vector{boundary}, 1)[0]["title"],
              "claude \u00b7 " + std::string(52, 'x') + "\u00e9");
    EXPECT_EQ(build_clock_task_list(records, 2).size(), 2u);
    EXPECT_EQ(build_clock_task_list(records, 0).size(), 0u);
}

// A workspace with pictures.
struct Workspace {
    // Must be declared before the root, whose initializer uses it. The workspace sits one level
    // down so that a test can place a sibling folder beside it, still inside the temporary
    // directory.
    testing::TempDir dir{"task-ws"};
    fs::path root = dir / "ws";
    Workspace() { fs::create_directories(root); }
    fs::path put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        write_bytes(root / name, bytes);
        return root / name;
    }
};

TEST(TaskImageLoad, SizesAndRefusals) {
    Workspace ws;
    const fs::path red = ws.put("red.png", testing::solid_png(300, 150, 255, 0, 0));
    // The picture is fitted into a 144-pixel square with its proportions kept: 300x150 is scaled
    // by 144/300 to 144x72. At two bytes a pixel that makes 20736 bytes.
    auto loaded = load_task_image_blocking(ws.root, red);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width, 144u);
    EXPECT_EQ(loaded->height, 72u);
    ASSERT_EQ(loaded->rgb565.size(), 144u * 72 * 2);
    for (std::size_t i = 0; i < loaded->rgb565.size(); i += 2) {
        // Pure red is 0xF800 in RGB565, and the high byte comes first.
        ASSERT_EQ(loaded->rgb565[i], 0xF8);
        ASSERT_EQ(loaded->rgb565[i + 1], 0x00);
    }
    struct Size {
        std::uint32_t w, h, want_w, want_h;
    };
    // A small picture is enlarged to fill the square. For 1000x1 the scaled height would be 0.144,
    // so it is held at one pixel.
    for (const Size s : {Size{10, 10, 144, 144}, Size{1000, 1, 144, 1}}) {
        auto p = load_task_image_blocking(ws.root, ws.put("s.png", testing::solid_png(s.w, s.h, 0, 0, 255)));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->width, s.want_w);
        EXPECT_EQ(p->height, s.want_h);
    }
    // Content decides before the name.
    auto misnamed = load_task_image_blocking(ws.root, ws.put("shot.jpg", testing::solid_png(4, 4, 0, 255, 0)));
    ASSERT_TRUE(misnamed);
    auto jpeg = load_task_image_blocking(ws.root, ws.put("photo.jpeg", testing::solid_jpeg(32, 16, 0, 0, 0)));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->height, 72u);
    // Alpha dropped: (8,4,8) at any opacity is 08 21.
    auto alpha = load_task_image_blocking(ws.root, ws.put("a.png", testing::solid_png(2, 2, 8, 4, 8, 30)));
    ASSERT_TRUE(alpha);
    // The values 8, 4 and 8 are the smallest that set the lowest kept bit of each channel: 00001
    // 000001 00001 is 0x0821. Blending with the opacity of 30 would change them.
    EXPECT_EQ(alpha->rgb565[0], 0x08);
    EXPECT_EQ(alpha->rgb565[1], 0x21);

    // Refusals.
    testing::TempDir outside{"task-out"};
    write_bytes(outside / "o.png", testing::solid_png(4, 4, 1, 1, 1));
    // The link's own path lies inside the workspace, so only resolving it shows that the target is
    // outside.
    fs::create_symlink(outside / "o.png", ws.root / "link.png");
    fs::create_directory(ws.root / "folder.png");
    const fs::path sibling = ws.dir / "ws-other";  // shares the workspace's name as a prefix
    fs::create_directory(sibling);
    write_bytes(sibling / "p.png", testing::solid_png(4, 4, 1, 1, 1));
    std::vector<std::uint8_t> big = testing::solid_png(4, 4, 1, 1, 1);
    const std::size_t real = big.size();
    // Growing the vector pads a valid PNG with zero bytes, so size alone decides: one byte over
    // the limit is refused, and the same picture at exactly the limit loads.
    big.resize(kMaxTaskImageFileBytes + 1);
    const fs::path too_big = ws.put("big.png", big);
    big.resize(kMaxTaskImageFileBytes);
    const fs::path at_limit = ws.put("limit.png", big);
    ASSERT_GT(kMaxTaskImageFileBytes, real);
    struct Refusal {
        fs::path workspace, image;
        const char* why;
    };
    const Refusal refusals[] = {
        {ws.root, outside / "o.png", "outside"},
        {ws.root, ws.root / "link.png", "link leading out"},
        {ws.root, ws.root / ".." / "ws-other" / "p.png", "dot-dot out"},
        {ws.root, sibling / "p.png", "name prefix only"},
        {ws.root, ws.root / "folder.png", "folder"},
        {ws.root, too_big, "12582913 bytes"},
        {ws.root, ws.put("wide.png", testing::solid_png(4097, 1, 1, 1, 1)), "4097 wide"},
        {ws.root, ws.put("note.png", {'n', 'o', 't', 'e'}), "not a picture"},
        {ws.root, ws.put("note.txt", {'n', 'o', 't', 'e'}), "unknown format"},
        {ws.root, ws.root / "missing.png", "missing"},
        {ws.dir / "nope", red, "missing workspace"},
        {"/", red, "root workspace"},
    };
    // A refusal is an empty result in each case, so the trace text is what tells the cases apart
    // when one fails.
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.why);
        EXPECT_FALSE(load_task_image_blocking(r.workspace, r.image));
    }
    // Trailing bytes after a PNG's end do not matter: 12 MiB exactly is read.
    EXPECT_TRUE(load_task_image_blocking(ws.root, at_limit));
    // The home folder is a workspace like any other.
    EXPECT_TRUE(load_task_image_blocking(ws.dir.path(), red));
}

// One request served on a route; the desk is the clock's side of it.
struct Served {
    // Actions stand in the order the clock received them, with the initial request first. An
    // action the clock refused is listed too.
    std::vector<std::string> actions;
    std::optional<sim::TaskDesk::Picture> picture;
    std::size_t bad_chunks = 0;
};

struct TaskRequestRig {
    testing::TempHome home;
    runtime::Runtime runtime;
    transport::testing::ClockRig usb;
    sim::IntercomSim lan_clock;
    // The LAN context has to permit loopback addresses, as the simulated clock runs inside the
    // test process.
    transport::ClockLinkContext lan_ctx = [] {
        auto c = transport::make_clock_link_context();
        c.lan_address_policy.allow_loopback = true;
        return c;
    }();
    Workspace ws;

    // The runtime is shut down before any member is destroyed, while the simulators and the
    // workspace still exist.
    ~TaskRequestRig() { runtime.shutdown(); }

    std::shared_ptr<state::AppState> app_state(const transport::ClockLinkContext& ctx) {
        return std::make_shared<state::AppState>(settings::default_desktop_settings(),
                                                 settings::default_character_store(), settings::default_device_config(),
                                                 ctx, transport::device_state_default(), state::VoiceHistory{});
    }

    // Queues `answer` on the route's clock, serves one request, and gives
    // what the clock received.
    Served serve(bool lan, const json& answer, const std::vector<ClockTaskRecord>& records,
                 const std::vector<std::string>& refused = {}) {
        // Gives both routes one way to reach the desk, so the code below needn't know which clock
        // it talks to.
        auto desk = [&](const std::function<void(sim::TaskDesk&)>& fn) {
            if (lan) lan_clock.with_tasks(fn);
            else usb.with_model([&](sim::ClockModel& m) { fn(m.tasks); });
        };
        desk([&](sim::TaskDesk& d) {
            // A fresh desk drops the log, picture and chunk count of the previous serve; without
            // this the action lists would grow from case to case.
            d = sim::TaskDesk{};
            d.answers.push_back(answer);
            d.refused = refused;
        });
        auto state = app_state(lan ? lan_ctx : usb.ctx());
        // The flag is raised before serving, and the check after the run requires it to be down
        // again. As this holds for each call, refused and malformed requests must release it as
        // well.
        state->task_image_busy.store(true);
        transport::LocalTalkTarget target =
            lan ? transport::LocalTalkTarget(transport::LocalTalkLanTarget{lan_clock.base_url(), lan_clock.pairing_key(),
                                                                            lan_clock.challenge(), false})
                : transport::LocalTalkTarget(transport::LocalTalkUsbTarget{usb.usb->port_path()});
        testing::run_on_io(runtime, serve_clock_task_request(runtime, state, target, records), 120s);
        EXPECT_FALSE(state->task_image_busy.load());
        Served out;
        desk([&](sim::TaskDesk& d) {
            out.actions = d.actions();
            out.picture = d.picture;
            out.bad_chunks = d.bad_chunks;
        });
        return out;
    }
    json last_message(bool lan) {
        json last;
        // An empty log gives a null JSON value, since back() on an empty container is undefined.
        auto take = [&](sim::TaskDesk& d) { last = d.log.empty() ? json() : d.log.back(); };
        if (lan) lan_clock.with_tasks(take);
        else usb.with_model([&](sim::ClockModel& m) { take(m.tasks); });
        return last;
    }
};

TEST(TaskRequest, DetailsAndMalformedAnswersOnBothRoutes) {
    TaskRequestRig rig;
    ClockTaskRecord task = record("sess-1", 1718000000123);
    task.summary = "summary";
    task.detail = std::string(1000, 'd');
    task.next_step = std::string(200, 'n');
    const std::string id = clock_task_id(task);
    for (const bool lan : {false, true}) {
        SCOPED_TRACE(lan ? "lan" : "usb");
        const std::vector<std::string> asked_only = {"clock_task_image_request"};
        // A request number that is text or negative, an id that is absent or not text, and an
        // answer with ok set to false each end in silence: the log holds just the question put to
        // the clock.
        EXPECT_EQ(rig.serve(lan, json{{"request", "5"}, {"id", id}, {"detail", true}}, {task}).actions, asked_only);
        EXPECT_EQ(rig.serve(lan, json{{"request", -5}, {"id", id}, {"detail", true}}, {task}).actions, asked_only);
        EXPECT_EQ(rig.serve(lan, json{{"request", 5}, {"detail", true}}, {task}).actions, asked_only);
        EXPECT_EQ(rig.serve(lan, json{{"request", 5}, {"id", 7}, {"detail", true}}, {task}).actions, asked_only);
        EXPECT_EQ(rig.serve(lan, json{{"ok", false}, {"request", 5}, {"id", id}, {"detail", true}}, {task}).actions,
                  asked_only);

        auto detail = rig.serve(lan, json{{"request", 5}, {"id", id}, {"detail", true}}, {task});
        EXPECT_EQ(detail.actions, (std::vector<std::string>{"clock_task_image_request", "clock_task_detail"}));
        // Detail texts have wider limits than the row's 160 and 72 bytes: 1000 bytes are cut to
        // 900 and 200 to 120. The request number is echoed.
        EXPECT_EQ(rig.last_message(lan), (json{{"action", "clock_task_detail"},
                                               {"request", 5},
                                               {"result", std::string(900, 'd')},
                                               {"next", std::string(120, 'n')}}));
        // A well-formed id that matches no record is still answered, with empty texts, unlike the
        // malformed answers above.
        rig.serve(lan, json{{"request", 6}, {"id", "0000000000000000"}, {"detail", true}}, {task});
        EXPECT_EQ(rig.last_message(lan),
                  (json{{"action", "clock_task_detail"}, {"request", 6}, {"result", ""}, {"next", ""}}));
    }
}

TEST(TaskRequest, PicturesInChunksOnBothRoutes) {
    TaskRequestRig rig;
    ClockTaskRecord task = record("sess-2", 42);
    task.task_workspace = rig.ws.root.string();
    // The position in this list is the index the clock asks for. Index 2 names a file that doesn't
    // exist, and index 3 is the first one past the end.
    task.local_images = {rig.ws.put("red.png", testing::solid_png(300, 150, 255, 0, 0)).string(),
                         rig.ws.put("sq.png", testing::solid_png(10, 10, 0, 0, 255)).string(),
                         (rig.ws.root / "missing.png").string()};
    const std::string id = clock_task_id(task);
    for (const bool lan : {false, true}) {
        SCOPED_TRACE(lan ? "lan" : "usb");
        auto red = rig.serve(lan, json{{"request", 9}, {"id", id}, {"image", 0}}, {task});
        // The two extra actions are the request and the begin. The 20736 bytes go out 1120 at a
        // time, which takes 18 full chunks and a last one of 576.
        ASSERT_EQ(red.actions.size(), 2u + 19u);
        EXPECT_EQ(red.actions[1], "clock_task_image_begin");
        EXPECT_EQ(red.bad_chunks, 0u);
        ASSERT_TRUE(red.picture && red.picture->complete());
        EXPECT_EQ(red.picture->request, 9u);
        EXPECT_EQ(red.picture->width, 144u);
        EXPECT_EQ(red.picture->height, 72u);
        for (std::size_t i = 0; i < red.picture->bytes.size(); i += 2) {
            ASSERT_EQ(red.picture->bytes[i], 0xF8);
            ASSERT_EQ(red.picture->bytes[i + 1], 0x00);
        }
        json last = rig.last_message(lan);
        EXPECT_EQ(last["offset"], 18 * 1120);
        // Base64 turns every 3 bytes into 4 characters, so the last 576 bytes become 768 with no
        // padding.
        EXPECT_EQ(last["data"].get<std::string>().size(), 576u / 3 * 4);

        auto square = rig.serve(lan, json{{"request", 10}, {"id", id}, {"image", 1}}, {task});
        // A full square is 144 x 144 x 2 = 41472 bytes: 37 full chunks cover 41440, and the 38th
        // carries the remaining 32.
        EXPECT_EQ(square.actions.size(), 2u + 38u);
        ASSERT_TRUE(square.picture && square.picture->complete());
        EXPECT_EQ(square.picture->bytes.size(), 41472u);
        EXPECT_EQ(rig.last_message(lan)["offset"], 37 * 1120);

        // A refused begin sends no chunk; a refused chunk ends the transfer.
        EXPECT_EQ(rig.serve(lan, json{{"request", 11}, {"id", id}, {"image", 0}}, {task}, {"clock_task_image_begin"})
                      .actions.size(),
                  2u);
        // Three actions are the request, the begin and the first chunk; the other 18 chunks are
        // never sent.
        EXPECT_EQ(rig.serve(lan, json{{"request", 12}, {"id", id}, {"image", 0}}, {task}, {"clock_task_image_chunk"})
                      .actions.size(),
                  3u);

        // Every way a picture can't be served.
        ClockTaskRecord no_workspace = task;
        no_workspace.task_workspace.reset();
        ClockTaskRecord root_workspace = task;
        root_workspace.task_workspace = "/";
        struct Refusal {
            json answer;
            ClockTaskRecord rec;
            const char* why;
        };
        // A bad index gets an error reply where a malformed id gets silence. The text "0" isn't
        // converted to a number, and an absent index isn't taken as 0.
        const Refusal refusals[] = {
            {json{{"request", 13}, {"id", id}, {"image", 3}}, task, "index = count"},
            {json{{"request", 13}, {"id", id}, {"image", 2}}, task, "missing file"},
            {json{{"request", 13}, {"id", id}, {"image", "0"}}, task, "index as text"},
            {json{{"request", 13}, {"id", id}}, task, "no index"},
            {json{{"request", 13}, {"id", "ffffffffffffffff"}, {"image", 0}}, task, "unknown id"},
            {json{{"request", 13}, {"id", clock_task_id(no_workspace)}, {"image", 0}}, no_workspace, "no workspace"},
            {json{{"request", 13}, {"id", id}, {"image", 0}}, root_workspace, "workspace /"},
        };
        for (const auto& r : refusals) {
            SCOPED_TRACE(r.why);
            auto served = rig.serve(lan, r.answer, {r.rec});
            EXPECT_EQ(served.actions, (std::vector<std::string>{"clock_task_image_request", "clock_task_image_error"}));
            // The reply carries only the request number, so the clock can't tell one reason from
            // another.
            EXPECT_EQ(rig.last_message(lan), (json{{"action", "clock_task_image_error"}, {"request", 13}}));
        }
    }
}

TEST(TaskRequest, NothingAnsweredWhenTheClockRefusesTheRequest) {
    TaskRequestRig rig;
    for (const bool lan : {false, true}) {
        // The clock logs the request but refuses it, so the queued answer must lead to no detail
        // message.
        auto served = rig.serve(lan, json{{"request", 1}, {"id", "x"}, {"detail", true}}, {record("a", 1)},
                                {"clock_task_image_request"});
        EXPECT_EQ(served.actions, std::vector<std::string>{"clock_task_image_request"});
    }
}

}  // namespace
}  // namespace vantrel::assistant
