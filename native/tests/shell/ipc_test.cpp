/*
 * Drives the IPC layer through FakeShell, where invoke and call return the JSON a page would get
 * back: {"ok": value} or {"err": text}. The fixture opens three windows on index.html and
 * registers five test commands. Page events and core events are queued and reach shell.events only
 * after run_pending. The tests also cover the permission table, window operations, emitting from
 * pages, malformed and deeply nested messages, argument readers, the dispatch script, shortcuts
 * and the fake shell's window events.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell/fake_shell.h"
#include "shell_fixture_assets.h"

namespace auro::shell {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

const config::Context& context() {
  // A static local, built once on first use and shared by every FakeShell in the binary.
  static const config::Context c = config::build_context(shell_fixture_assets::embedded_assets());
  return c;
}

class IpcTest : public ::testing::Test {
 protected:
  // Each test starts with the windows main, overlay and notice, all on the shell's own page, so
  // the permission checks see a known origin.
  void SetUp() override {
    for (const char* label : {"main", "overlay", "notice"}) {
      ASSERT_TRUE(shell.create_window({.label = label, .page = "index.html"}));
    }
    shell.commands().add("echo", CommandMode::Sync, [](const Invocation& c) -> Result<json> {
      // arg_text fails on a missing key or a value that is not a string, and its error becomes the
      // call's err text.
      auto text = arg_text(c, "text");
      if (!text) return fail(text.error());
      return json{{"text", *text}, {"window", c.window}};
    });
    shell.commands().add("fails", CommandMode::Sync,
                         [](const Invocation&) -> Result<json> { return fail("Не вышло"); });
    shell.commands().add("throws", CommandMode::Sync, [](const Invocation&) -> Result<json> {
      throw std::runtime_error("boom");
    });
    shell.commands().add("record", CommandMode::Sync, [](const Invocation&) -> Result<ordered_json> {
      return ordered_json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}};
    });
    // Answers true only when the body runs on a different thread from the one that built the
    // fixture.
    shell.commands().add("task", CommandMode::Task, [this](const Invocation&) -> Result<json> {
      return std::this_thread::get_id() != main_thread;
    });
  }

  FakeShell shell{context()};
  // Initialised in the fixture's constructor, which runs on the test thread.
  std::thread::id main_thread = std::this_thread::get_id();
};

TEST_F(IpcTest, ApplicationCommandAnswersValueOrError) {
  EXPECT_EQ(shell.invoke("notice", "echo", {{"text", "привет"}}),
            (json{{"ok", {{"text", "привет"}, {"window", "notice"}}}}));
  EXPECT_EQ(shell.invoke("main", "fails"), (json{{"err", "Не вышло"}}));
  // A wrong type and a missing key both report the argument name, the command and the reason.
  EXPECT_EQ(shell.invoke("main", "echo", {{"text", 5}}),
            (json{{"err", "invalid args `text` for command `echo`: invalid type: number, expected a string"}}));
  EXPECT_EQ(shell.invoke("main", "echo"),
            (json{{"err", "invalid args `text` for command `echo`: command echo missing required key text"}}));
}

// The page receives records with their members in the order they were built.
TEST_F(IpcTest, AnswersAndEventsKeepTheirMemberOrder) {
  // invoke_text gives the serialised answer. ordered_json keeps insertion order, while plain json
  // would sort the keys.
  EXPECT_EQ(shell.invoke_text("main", "record"), R"({"ok":{"zeta":1,"alpha":{"b":2,"a":1}}})");
  // The cast reaches emit through the EventSink interface. The event is queued and delivered only
  // by run_pending.
  static_cast<EventSink&>(shell).emit("caption", ordered_json{{"id", 1}, {"text", "hi"}, {"final", true}});
  shell.run_pending();
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].text, R"({"id":1,"text":"hi","final":true})");
}

// Names are case-sensitive, and a framework name that is not registered is reported as not found
// rather than denied.
TEST_F(IpcTest, UnknownOrWrongCaseCommandIsDeclined) {
  EXPECT_EQ(shell.invoke("main", "Echo", {{"text", "x"}}), (json{{"err", "command Echo not found"}}));
  EXPECT_EQ(shell.invoke("main", "plugin:window|title"),
            (json{{"err", "command plugin:window|title not found"}}));
}

// An exception thrown by a handler is caught and turned into an err naming the command and
// carrying the exception's message.
TEST_F(IpcTest, ExceptionBecomesTheCallsError) {
  EXPECT_EQ(shell.invoke("main", "throws"), (json{{"err", "command throws failed: boom"}}));
}

TEST_F(IpcTest, TaskCommandRunsOffTheMainThread) {
  EXPECT_EQ(shell.invoke("main", "task"), (json{{"ok", true}}));
}

// The app version is allowed for main and overlay, and minimize on main is allowed and recorded on
// the fake window. set_size is denied for all three windows, and exit is denied. Restart passes
// the ACL but the fake shell refuses it, while still counting the attempt.
TEST_F(IpcTest, FrameworkCommandsFollowThePermissionTable) {
  EXPECT_EQ(shell.invoke("main", "plugin:app|version"), (json{{"ok", "0.1.16"}}));
  EXPECT_EQ(shell.invoke("overlay", "plugin:app|version"), (json{{"ok", "0.1.16"}}));
  EXPECT_EQ(shell.invoke("main", "plugin:window|minimize"), (json{{"ok", nullptr}}));
  EXPECT_TRUE(shell.fake_window("main")->minimized);
  for (const char* label : {"main", "overlay", "notice"}) {
    EXPECT_EQ(shell.invoke(label, "plugin:window|set_size", {{"width", 1}}),
              (json{{"err", "Command plugin:window|set_size not allowed by ACL"}}));
  }
  EXPECT_EQ(shell.invoke("main", "plugin:process|exit"),
            (json{{"err", "Command plugin:process|exit not allowed by ACL"}}));
  EXPECT_EQ(shell.invoke("main", "plugin:process|restart"),
            (json{{"err", "restart is not possible in the fake shell"}}));
  EXPECT_EQ(shell.restarts, 1);
  EXPECT_EQ(shell.invoke("main", "plugin:global-shortcut|register"),
            (json{{"err", "Command plugin:global-shortcut|register not allowed by ACL"}}));
}

// A window message acts only on the calling window, as plugin:window|<op>. hide is denied for
// overlay, and an unknown resize direction such as "Up" gives an err.
TEST_F(IpcTest, WindowMessagesActOnTheCallersWindow) {
  EXPECT_EQ(shell.call("overlay", {{"kind", "window"}, {"op", "start_resize_dragging"},
                                   {"args", {{"direction", "SouthEast"}}}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(shell.fake_window("overlay")->operations,
            (std::vector<std::string>{"start_resize_dragging"}));
  EXPECT_TRUE(shell.fake_window("main")->operations.empty());
  EXPECT_EQ(shell.call("notice", {{"kind", "window"}, {"op", "internal_toggle_maximize"}}),
            (json{{"ok", nullptr}}));
  EXPECT_TRUE(shell.fake_window("notice")->maximized);
  EXPECT_EQ(shell.call("overlay", {{"kind", "window"}, {"op", "hide"}}),
            (json{{"err", "Command plugin:window|hide not allowed by ACL"}}));
  EXPECT_TRUE(shell.call("overlay", {{"kind", "window"}, {"op", "start_resize_dragging"},
                                     {"args", {{"direction", "Up"}}}})
                  .contains("err"));
}

// Once the page URL is foreign, every command is denied, the app's own included, and emit is
// denied too, so nothing is queued.
TEST_F(IpcTest, ForeignPageGetsNothing) {
  shell.fake_window("main")->page_url = "https://example.invalid/";
  EXPECT_EQ(shell.invoke("main", "echo", {{"text", "x"}}),
            (json{{"err", "Command echo not allowed by ACL"}}));
  EXPECT_EQ(shell.invoke("main", "plugin:app|version"),
            (json{{"err", "Command plugin:app|version not allowed by ACL"}}));
  EXPECT_EQ(shell.call("main", {{"kind", "emit"}, {"event", "x"}, {"payload", 1}}),
            (json{{"err", "Command plugin:event|emit not allowed by ACL"}}));
  shell.run_pending();
  EXPECT_TRUE(shell.events.empty());
}

// An emit without "to" is broadcast with an empty label, and one with "to" goes to that window
// only. A name with a space is refused.
TEST_F(IpcTest, EmitFromAPageReachesAllOrOneWindow) {
  EXPECT_EQ(shell.call("notice", {{"kind", "emit"}, {"event", "update-now"}, {"payload", nullptr}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(shell.call("main", {{"kind", "emit"}, {"event", "update-progress"},
                                {"payload", {{"done", 5}}}, {"to", "notice"}}),
            (json{{"ok", nullptr}}));
  shell.run_pending();
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[0].label, "");
  EXPECT_EQ(shell.events[0].event, "update-now");
  EXPECT_EQ(shell.events[1].label, "notice");
  EXPECT_EQ(shell.events[1].payload, (json{{"done", 5}}));
  EXPECT_EQ(shell.call("main", {{"kind", "emit"}, {"event", "bad name"}}),
            (json{{"err", "invalid event name"}}));
}

// A message that is not an object, has a missing or unknown kind, lacks a string cmd, or is a
// window message without an op is invalid. args, when present, must be an object.
TEST_F(IpcTest, MalformedMessages) {
  const json bad[] = {json(5), json::object(), json{{"kind", "nope"}}, json{{"kind", "invoke"}},
                      json{{"kind", "invoke"}, {"cmd", 3}}, json{{"kind", "window"}}};
  for (const json& m : bad) EXPECT_EQ(shell.call("main", m), (json{{"err", "invalid IPC message"}})) << m;
  EXPECT_EQ(shell.call("main", {{"kind", "invoke"}, {"cmd", "echo"}, {"args", json::array()}}),
            (json{{"err", "invalid args for command `echo`: expected an object"}}));
}

// Example: nested_text(2) is "[[]]".
std::string nested_text(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// Copying a value from a page recurses once per level, so arguments and
// payloads are bounded first. Messages are parsed as the real shell does.
TEST_F(IpcTest, DeeplyNestedArgumentsAndPayloadsAreRefused) {
  struct Case {
    std::string message;
    std::string answer;
  } cases[] = {
      {R"({"kind":"invoke","cmd":"echo","args":{"text":"x","deep":)" + nested_text(64) + "}}",
       R"({"ok":{"text":"x","window":"main"}})"},
      {R"({"kind":"invoke","cmd":"echo","args":{"text":"x","deep":)" + nested_text(65) + "}}",
       R"({"err":"invalid args for command `echo`: nested deeper than 64 levels"})"},
      {R"({"kind":"invoke","cmd":"echo","args":{"deep":)" + nested_text(100'000) + "}}",
       R"({"err":"invalid args for command `echo`: nested deeper than 64 levels"})"},
      {R"({"kind":"window","op":"minimize","args":{"deep":)" + nested_text(100'000) + "}}",
       R"({"err":"invalid args for command `plugin:window|minimize`: nested deeper than 64 levels"})"},
      {R"({"kind":"emit","event":"x","payload":)" + nested_text(64) + "}", R"({"ok":null})"},
      {R"({"kind":"emit","event":"x","payload":)" + nested_text(65) + "}",
       R"({"err":"invalid payload for event `x`: nested deeper than 64 levels"})"},
      {R"({"kind":"emit","event":"x","to":"notice","payload":)" + nested_text(100'000) + "}",
       R"({"err":"invalid payload for event `x`: nested deeper than 64 levels"})"},
  };
  // 64 nested brackets are accepted and 65 are refused, for command args, window args and event
  // payloads alike. A refused emit queues nothing, even when it is addressed to a window.
  for (const auto& c : cases) {
    EXPECT_EQ(shell.call_text("main", json::parse(c.message)), c.answer) << c.message.substr(0, 60);
  }
  // Only the accepted 64-level payload was queued, and it arrives unchanged.
  shell.run_pending();
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].text, nested_text(64));
}

// Emits made on another thread are queued and not delivered until run_pending on the test thread.
// join makes sure all three were made first, and the emit to an unknown label is dropped.
TEST_F(IpcTest, CoreEventsFromAnyThreadAreDeliveredOnTheMainThread) {
  EventSink& sink = shell;
  std::thread([&] {
    sink.emit("caption", {{"id", 1}, {"text", "hi"}, {"final", true}});
    sink.emit_to("overlay", "settings", json::object());
    sink.emit_to("nowhere", "settings", json::object());
  }).join();
  EXPECT_TRUE(shell.events.empty());
  shell.run_pending();
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[0].event, "caption");
  EXPECT_EQ(shell.events[1].label, "overlay");
}

TEST(DispatchScript, EncodesEventAndPayloadAsJson) {
  // The event name and payload are written as JSON literals, and the call only runs if the page
  // defines the dispatch function.
  EXPECT_EQ(dispatch_script("caption", {{"text", "a\"b</script>"}}),
            R"(window.__auroDispatch && window.__auroDispatch("caption", {"text":"a\"b</script>"});)");
  // Invalid UTF-8 is replaced rather than thrown.
  EXPECT_NO_THROW(dispatch_script("x", json(std::string("\xff"))));
}

// arg_bool and arg_text need the exact type. arg_optional_text treats null or a missing key as no
// value but fails on a wrong type, and arg_value returns null as a value but fails on a missing
// key.
TEST(ArgumentReaders, Kinds) {
  Invocation c{"set_edit", {{"on", true}, {"n", 1}, {"s", "x"}, {"z", nullptr}}, "main"};
  EXPECT_EQ(arg_bool(c, "on"), true);
  EXPECT_FALSE(arg_bool(c, "n"));
  EXPECT_FALSE(arg_bool(c, "missing"));
  EXPECT_EQ(arg_text(c, "s"), "x");
  EXPECT_FALSE(arg_text(c, "z"));
  EXPECT_EQ(arg_optional_text(c, "z").value(), std::nullopt);
  EXPECT_EQ(arg_optional_text(c, "missing").value(), std::nullopt);
  EXPECT_EQ(arg_optional_text(c, "s").value(), "x");
  EXPECT_FALSE(arg_optional_text(c, "n"));
  EXPECT_EQ(arg_value(c, "z"), json(nullptr));
  EXPECT_FALSE(arg_value(c, "missing"));
}

TEST(Shortcuts, IdsAndAccelerators) {
  const Shortcut edit{modifier::kControl, key::kBackquote};
  const Shortcut toggle{modifier::kControl | modifier::kAlt, key::kKeyJ};
  EXPECT_EQ(edit.id(), 0x80000u);
  EXPECT_EQ(toggle.id(), 0x9001cu);
  // Modifiers are spelled in angle brackets before the key name. Key code 200 has no name, so
  // there is no accelerator for it.
  EXPECT_EQ(accelerator_of(edit), "<Ctrl>grave");
  EXPECT_EQ(accelerator_of(toggle), "<Ctrl><Alt>j");
  EXPECT_EQ(accelerator_of({modifier::kShift, key::kDigit0 + 7}), "<Shift>7");
  EXPECT_EQ(accelerator_of({0, 200}), std::nullopt);
}

TEST(FakeShellTest, WindowEventsAndUserActions) {
  FakeShell shell{context()};
  std::vector<std::pair<std::string, WindowEventKind>> seen;
  // Returning true for main's close request keeps main open. Overlay's close goes through, so the
  // events seen are main CloseRequested, overlay Moved, overlay CloseRequested and overlay
  // Destroyed.
  shell.on_window_event([&](Window& w, const WindowEvent& e) {
    seen.emplace_back(w.label(), e.kind);
    return w.label() == "main" && e.kind == WindowEventKind::CloseRequested;
  });
  ASSERT_TRUE(shell.create_window({.label = "main", .page = "index.html"}));
  ASSERT_TRUE(shell.create_window({.label = "overlay", .page = "overlay.html", .visible = false}));
  // A second window with a label already in use is refused.
  EXPECT_FALSE(shell.create_window({.label = "main", .page = "index.html"}));
  EXPECT_TRUE(shell.request_close("main"));
  EXPECT_NE(shell.window("main"), nullptr);
  ASSERT_TRUE(shell.window("overlay")->set_outer_position({10, 20}));
  EXPECT_FALSE(shell.request_close("overlay"));
  EXPECT_EQ(shell.window("overlay"), nullptr);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1], std::make_pair(std::string("overlay"), WindowEventKind::Moved));
  EXPECT_EQ(seen[3], std::make_pair(std::string("overlay"), WindowEventKind::Destroyed));

  int pressed = 0;
  shell.on_shortcut([&](const Shortcut&, ShortcutState s) { pressed += s == ShortcutState::Pressed; });
  // Marking the Ctrl+` id as taken makes its registration fail, so pressing it reaches no handler
  // and only Ctrl+Alt+J counts.
  shell.taken_shortcuts.insert(0x80000);
  EXPECT_FALSE(shell.register_shortcut({modifier::kControl, key::kBackquote}));
  EXPECT_TRUE(shell.register_shortcut({modifier::kControl | modifier::kAlt, key::kKeyJ}));
  shell.press({modifier::kControl, key::kBackquote});
  shell.press({modifier::kControl | modifier::kAlt, key::kKeyJ});
  EXPECT_EQ(pressed, 1);
}

}  // namespace
}  // namespace auro::shell
