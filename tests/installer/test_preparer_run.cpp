// The preparation against a local download-link server and a scripted helper.
#include "worker_fixture.h"

#include <functional>
#include <thread>

#include "core/ls_operating_system.h"
#include "installer_preparer.h"
#include "wait_probe.h"

namespace {

using TestHttps::TestRequest;
using TestHttps::TestResponse;

class Preparation : public WorkerSandbox {
protected:
    Preparer preparer;
    std::string url;
    std::unique_ptr<FakeHelper> helper;

    void SetUp() override {
        WorkerSandbox::SetUp();
        helper = std::make_unique<FakeHelper>();
        StartFakeHelper();
        helper->SetScript([](std::string const& request) -> FakeHelper::Answer {
            if (request.find("\"library location\"") != std::string::npos)
                return {"/Library/Nimbra/Libraries"};
            if (request.find("\"presets location\"") != std::string::npos) return {"/Library/Nimbra/Presets"};
            if (request.find("\"should install\"") != std::string::npos) return {"Yes"};
            return {"success"};
        });
    }
    void TearDown() override {
        WorkerSandbox::TearDown();
        helper.reset();
    }
    // Serves body with status to every request, and runs one preparation against it.
    WorkerState Run(int status, std::string const& body) {
        Serve([status, body](TestRequest const&) {
            TestResponse r;
            r.status = status;
            r.body = body;
            return r;
        });
        url = server->Url("/default/ls_download_link_server");
        return RunAgain();
    }
    WorkerState RunAgain() {
        preparer.state.store(WorkerState::Running);
        g_components.Clear();
        g_errors.Clear();
        RunPreparation(preparer, wake_up, Sp(url));
        return preparer.state.load(std::memory_order_acquire);
    }
    std::vector<std::string> HelperQuestions() { return helper->RequestsWithoutSetHome(); }
};

std::string Component(std::string const& file_name, std::string const& type, std::string const& extra = "") {
    return "{\"url\":\"https://files.example/" + file_name + "\",\"file_name\":\"" + file_name +
           "\",\"type\":\"" + type + "\"" + extra + "}";
}

TEST_F(Preparation, SendsTicketOrAccount) {
    preparer.ticket.Append("T\"1"_s);
    ASSERT_EQ(Run(200, "[]"), WorkerState::Succeeded);
    std::string const device = std::to_string(LS::DeviceFingerprint());
    std::vector<TestRequest> requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request_line, "POST /default/ls_download_link_server HTTP/1.1");
    EXPECT_EQ(requests[0].body, "{\"ticket\":\"T\\\"1\",\"device\":" + device + "}");
    EXPECT_EQ(requests[0].Header("User-Agent"), "LSClient Mac");
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));

    preparer.ticket.Clear();
    static char const email[] = "jö@example.com", password[] = "pa:ss";
    preparer.account = LS::BasicAuth{LS::FromNullTerminated(email), LS::FromNullTerminated(password)};
    ASSERT_EQ(RunAgain(), WorkerState::Succeeded);
    requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, "{\"device\":" + device + "}");
    // base64 of "jö@example.com:pa:ss"
    EXPECT_EQ(requests[1].Header("Authorization"), "Basic asO2QGV4YW1wbGUuY29tOnBhOnNz");
}

struct AnswerCase {
    char const* name;
    int status;
    std::string body;
    WorkerState state;
    std::vector<std::string> error_starts; // each error text starts with its entry
    std::vector<std::string> components;   // file_name|type|size|version of each component
};

void PrintTo(AnswerCase const& c, std::ostream* os) {
    *os << c.name;
}

class Answers : public Preparation, public ::testing::WithParamInterface<AnswerCase> {};

std::string Describe(::Component const& c) {
    std::string version = "-";
    if (c.version) {
        version = std::to_string(c.version->major) + "." + std::to_string(c.version->minor) + "." +
                  std::to_string(c.version->patch);
        if (c.version->beta) version += "b" + std::to_string(*c.version->beta);
    }
    return Str(c.file_name) + "|" + std::to_string(int(c.type)) + "|" + std::to_string(c.file_size) + "|" +
           version;
}

TEST_P(Answers, BecomeComponentsOrErrors) {
    AnswerCase const& c = GetParam();
    EXPECT_EQ(Run(c.status, c.body), c.state);
    std::vector<std::string> const errors = ErrorTexts();
    ASSERT_EQ(errors.size(), c.error_starts.size());
    for (size_t i = 0; i < errors.size(); ++i)
        EXPECT_EQ(errors[i].rfind(c.error_starts[i], 0), 0u) << errors[i];
    std::vector<std::string> components;
    for (::Component const& component : g_components)
        components.push_back(Describe(component));
    EXPECT_EQ(components, c.components);
    EXPECT_GT(wakes.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Server, Answers,
    ::testing::Values(
        AnswerCase{"empty", 200, "[]", WorkerState::Succeeded, {}, {}},
        AnswerCase{"object_at_top", 200, "{\"a\":1}", WorkerState::Succeeded, {}, {}},
        AnswerCase{
            "every_field",
            200,
            "[" +
                Component("Strings Library.zip", "library",
                          ",\"file_size\":300,\"version\":\"1.2.3-Beta4\"") +
                "," + Component("nimbra.so", "vst2", ",\"version\":\"2.0.0\",\"x\":[1,{\"url\":5}]") + "," +
                Component("nimbra32.so", "vst2 32-bit") + "," + Component("Nimbra.component", "au2") + "," +
                Component("Presets.zip", "presets", ",\"file_size\":18446744073709551615") + ",7,\"s\"]",
            WorkerState::Succeeded,
            {},
            {"Strings Library.zip|3|300|1.2.3b4", "nimbra.so|0|0|2.0.0", "nimbra32.so|1|0|-",
             "Nimbra.component|2|0|-", "Presets.zip|4|18446744073709551615|-"}},
        AnswerCase{"unknown_type_negative_size_bad_version",
                   200,
                   "[" + Component("a.zip", "plugin", ",\"file_size\":-1,\"version\":\"1.2\"") + "]",
                   WorkerState::Succeeded,
                   {},
                   {"a.zip|0|0|-"}},
        AnswerCase{
            "repeated_keys_last_wins",
            200,
            "[{\"url\":\"https://x/a\",\"file_name\":\"a.zip\",\"file_name\":\"b.zip\",\"type\":\"au2\","
            "\"type\":\"presets\",\"file_size\":1,\"file_size\":2.5}]",
            WorkerState::Succeeded,
            {},
            {"b.zip|4|1|-"}},
        AnswerCase{"cut_off_keeps_what_was_read",
                   200,
                   "[" + Component("a.zip", "library") + ",{\"url\":",
                   WorkerState::Failed,
                   {"Bad response from server: "},
                   {"a.zip|3|0|-", "|0|0|-"}},
        AnswerCase{"bad_file_name",
                   200,
                   "[" + Component("../up.zip", "library") + "]",
                   WorkerState::Failed,
                   {"Bad response from server: the component file name \"../up.zip\" cannot be used"},
                   {"../up.zip|3|0|-"}},
        AnswerCase{"hidden_file_name",
                   200,
                   "[" + Component(".zip", "library") + "]",
                   WorkerState::Failed,
                   {"Bad response from server: the component file name \".zip\""},
                   {".zip|3|0|-"}},
        AnswerCase{"not_https",
                   200,
                   "[{\"url\":\"http://x/a.zip\",\"file_name\":\"a.zip\"}]",
                   WorkerState::Failed,
                   {"Bad response from server: the component \"a.zip\" is not offered over a secure"},
                   {"a.zip|0|0|-"}},
        AnswerCase{"same_file_name_twice",
                   200,
                   "[" + Component("a.zip", "library") + "," + Component("a.zip", "presets") + "]",
                   WorkerState::Failed,
                   {"Bad response from server: two components have the same file name"},
                   {"a.zip|3|0|-", "a.zip|4|0|-"}},
        AnswerCase{"newline_in_name",
                   200,
                   "[" + Component("a\\nerror: FORGED.zip", "library") + "]",
                   WorkerState::Failed,
                   {"Bad response from server: the component file name \"a\\nerror: FORGED.zip\" holds "
                    "U+000A, a control, formatting or line-break character"},
                   {"a\nerror: FORGED.zip|3|0|-"}},
        AnswerCase{"terminal_escape_in_name",
                   200,
                   "[" + Component("\\u001b[2Jx.zip", "library") + "]",
                   WorkerState::Failed,
                   {"Bad response from server: the component file name \"\\x1b[2Jx.zip\" holds"},
                   {"\x1b[2Jx.zip|3|0|-"}},
        AnswerCase{"c1_control_in_name",
                   200,
                   "[" + Component("x\\u009b.zip", "library") + "]",
                   WorkerState::Failed,
                   {"Bad response from server: the component file name \"x\\u009b.zip\" holds"},
                   {"x\xc2\x9b.zip|3|0|-"}},
        AnswerCase{"right_to_left_override_in_name",
                   200,
                   "[" + Component("Nimbra\\u202Eos.exe", "vst2") + "]",
                   WorkerState::Failed,
                   {"Bad response from server: the component file name \"Nimbra\\u202eos.exe\" holds"},
                   {"Nimbra\xe2\x80\xaeos.exe|0|0|-"}},
        AnswerCase{"isolate_in_name",
                   200,
                   "[" + Component("\\u2066x.zip", "library") + "]",
                   WorkerState::Failed,
                   {"Bad response from server: the component file name \"\\u2066x.zip\" holds"},
                   {"\xe2\x81\xa6x.zip|3|0|-"}},
        AnswerCase{"name_not_utf8",
                   200,
                   "[" + Component("x\xff.zip", "library") + "]",
                   WorkerState::Failed,
                   {"Bad response from server: the component file name \"x\\xff.zip\" holds bytes that are "
                    "not UTF-8"},
                   {"x\xff.zip|3|0|-"}},
        AnswerCase{"url_path_ends_in_slash",
                   200,
                   "[{\"url\":\"https://x/a.zip/\",\"file_name\":\"a.zip\"}]",
                   WorkerState::Failed,
                   {"Bad response from server: the address \"https://x/a.zip/\" of the component \"a.zip\" "
                    "names no file"},
                   {"a.zip|0|0|-"}},
        AnswerCase{"url_path_ends_in_backslash",
                   200,
                   "[{\"url\":\"https://x/a.zip\\\\?v=1\",\"file_name\":\"a.zip\"}]",
                   WorkerState::Failed,
                   {"Bad response from server: the address \"https://x/a.zip\\?v=1\" of the component"},
                   {"a.zip|0|0|-"}},
        AnswerCase{"url_without_path",
                   200,
                   "[{\"url\":\"https://x#a.zip\",\"file_name\":\"a.zip\"}]",
                   WorkerState::Failed,
                   {"Bad response from server: the address \"https://x#a.zip\" of the component"},
                   {"a.zip|0|0|-"}},
        AnswerCase{"url_query_and_fragment_are_not_the_file",
                   200,
                   "[{\"url\":\"https://x/get?f=a.zip#b.zip\",\"file_name\":\"a.zip\"}]",
                   WorkerState::Succeeded,
                   {},
                   {"a.zip|0|0|-"}},
        AnswerCase{
            "two_archives_one_folder",
            200,
            "[{\"url\":\"https://x/1.zip\",\"file_name\":\"Factory.zip\"},"
            "{\"url\":\"https://x/2.zip\",\"file_name\":\"Factory.v2.zip\"}]",
            WorkerState::Failed,
            {"Bad response from server: the archives \"Factory.zip\" and \"Factory.v2.zip\" would both "
             "unpack into \"Factory\""},
            {"Factory.zip|0|0|-", "Factory.v2.zip|0|0|-"}},
        AnswerCase{
            "archive_folder_is_another_download",
            200,
            "[{\"url\":\"https://x/a.bin\",\"file_name\":\"Factory\"},"
            "{\"url\":\"https://x/b.zip\",\"file_name\":\"Factory.zip\"}]",
            WorkerState::Failed,
            {"Bad response from server: the archive \"Factory.zip\" would unpack into \"Factory\", the "
             "file name of another component"},
            {"Factory|0|0|-", "Factory.zip|0|0|-"}},
        AnswerCase{
            "archive_name_without_dot",
            200,
            "[" + Component("Strings", "library", ",\"url\":\"https://x/Strings.zip\"") + "]",
            WorkerState::Failed,
            {"Bad response from server: the archive \"Strings\" would unpack into itself: its file name "
             "has no \".\""},
            {"Strings|3|0|-"}},
        AnswerCase{"not_archives_side_by_side",
                   200,
                   "[{\"url\":\"https://x/a.bin\",\"file_name\":\"Factory\"},"
                   "{\"url\":\"https://x/b.bin\",\"file_name\":\"Factory.zip\"}]",
                   WorkerState::Succeeded,
                   {},
                   {"Factory|0|0|-", "Factory.zip|0|0|-"}},
        AnswerCase{"too_many_components",
                   200,
                   [] {
                       std::string body = "[";
                       for (int i = 0; i <= 100000; ++i)
                           body += i ? ",{}" : "{}";
                       return body + "]";
                   }(),
                   WorkerState::Failed,
                   {"Bad response from server: the answer lists more than 100000 components."},
                   std::vector<std::string>(100000, "|0|0|-")},
        AnswerCase{"unauthorised", 401, "", WorkerState::Failed, {"Incorrect username or password"}, {}},
        AnswerCase{"no_ticket", 404, "", WorkerState::Failed, {"Invalid download ticket"}, {}},
        AnswerCase{
            "server_error", 500, "", WorkerState::Failed, {"HTTP status 500.\nError code: HT-500. "}, {}}),
    [](auto const& info) { return std::string(info.param.name); });

// Every character that does not show as itself (Unicode's Cc, Cf, Zl and Zp) is refused in a file
// name, in the part that becomes the component's name and in the rest; its neighbours, and
// ordinary letters of any script, pass. A refusal quotes the name escaped.
TEST_F(Preparation, FileNamesWithControlFormatOrSeparatorCharactersAreRefused) {
    struct Case {
        u32 code_point;
        bool refused;
    };
    Case const cases[] = {
        // Cc: C0, DEL and C1, with their neighbours.
        {0x0001, true},
        {0x001F, true},
        {0x0020, false},
        {0x007E, false},
        {0x007F, true},
        {0x0080, true},
        {0x0085, true},
        {0x009F, true},
        {0x00A0, false},
        // Cf, range by range.
        {0x00AC, false},
        {0x00AD, true},
        {0x00AE, false},
        {0x0600, true},
        {0x0605, true},
        {0x0606, false},
        {0x061C, true},
        {0x06DD, true},
        {0x070F, true},
        {0x0890, true},
        {0x0891, true},
        {0x08E2, true},
        {0x180E, true},
        {0x200A, false},
        {0x200B, true},
        {0x200C, true},
        {0x200D, true},
        {0x200E, true},
        {0x200F, true},
        {0x2010, false},
        {0x202A, true},
        {0x202E, true},
        {0x202F, false},
        {0x2060, true},
        {0x2064, true},
        {0x2065, false},
        {0x2066, true},
        {0x2069, true},
        {0x206A, true},
        {0x206F, true},
        {0x2070, false},
        {0xFEFF, true},
        {0xFFF9, true},
        {0xFFFB, true},
        {0xFFFC, false},
        {0x110BD, true},
        {0x110CD, true},
        {0x13430, true},
        {0x1343F, true},
        {0x13440, false},
        {0x1BCA0, true},
        {0x1BCA3, true},
        {0x1D173, true},
        {0x1D17A, true},
        {0xE0001, true},
        {0xE0020, true},
        {0xE007F, true},
        {0xE0080, false},
        // Zl and Zp.
        {0x2027, false},
        {0x2028, true},
        {0x2029, true},
    };
    std::string body;
    Serve([&body](TestRequest const&) {
        TestResponse r;
        r.body = body;
        return r;
    });
    url = server->Url("/default/ls_download_link_server");
    auto utf8 = [](u32 c) {
        std::string out;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
        return out;
    };
    auto hex = [](u32 c, int digits) {
        char text[16];
        snprintf(text, sizeof(text), "%0*X", digits, c);
        return std::string(text);
    };
    for (Case const& c : cases) {
        // In JSON the C0 controls are written as escapes, the rest as they are.
        std::string const in_json = c.code_point < 0x20 ? "\\u" + hex(c.code_point, 4) : utf8(c.code_point);
        std::string escaped = utf8(c.code_point);
        if (c.refused) {
            char text[16];
            if (c.code_point < 0x20 || c.code_point == 0x7F)
                snprintf(text, sizeof(text), "\\x%02x", c.code_point);
            else if (c.code_point > 0xFFFF)
                snprintf(text, sizeof(text), "\\U%08x", c.code_point);
            else
                snprintf(text, sizeof(text), "\\u%04x", c.code_point);
            escaped = text;
        }
        for (bool in_name : {true, false}) {
            SCOPED_TRACE("U+" + hex(c.code_point, 4) + (in_name ? " in the name" : " after the name"));
            std::string const file_name = in_name ? "Str" + in_json + "ings.so" : "Strings.s" + in_json + "o";
            body = "[{\"url\":\"https://files.example/n.so\",\"file_name\":\"" + file_name +
                   "\",\"type\":\"vst2\"}]";
            WorkerState const state = RunAgain();
            if (!c.refused) {
                EXPECT_EQ(state, WorkerState::Succeeded);
                EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
                continue;
            }
            EXPECT_EQ(state, WorkerState::Failed);
            std::string const shown = in_name ? "Str" + escaped + "ings.so" : "Strings.s" + escaped + "o";
            EXPECT_EQ(ErrorTexts(),
                      std::vector<std::string>{"Bad response from server: the component file name \"" +
                                               shown + "\" holds U+" + hex(c.code_point, 4) +
                                               ", a control, formatting or line-break character"});
        }
    }
    // Names in other scripts are names like any other: the helper is asked about them as they are.
    size_t const asked = HelperQuestions().size();
    body = "[{\"url\":\"https://files.example/n.zip\",\"file_name\":\"Cordes L\xc3\xa9g\xc3\xa8res "
           "\xe5\xbc\xa6\xce\xa3 Library.zip\",\"type\":\"library\"}]";
    ASSERT_EQ(RunAgain(), WorkerState::Succeeded);
    std::vector<std::string> const questions = HelperQuestions();
    ASSERT_GT(questions.size(), asked);
    EXPECT_NE(questions.back().find("\"name\": \"Cordes L\xc3\xa9g\xc3\xa8res \xe5\xbc\xa6\xce\xa3\""),
              std::string::npos)
        << questions.back();
}

// What the server cannot make the preparation do: hold it without end, fill memory with an answer,
// or send the ticket elsewhere; each ends the preparation with its text and asks the helper nothing.
class AnswerLimits : public Preparation {
protected:
    unsigned AnswerTimeLimitMs() override { return 2000; }
};

TEST_F(AnswerLimits, EndThePreparationWithTheirText) {
    TestHttps::HttpsTestServer elsewhere{*ca, [](TestRequest const&) {
                                             TestResponse r;
                                             r.body = "[" + Component("n.so", "vst2") + "]";
                                             return r;
                                         }};
    TestHttps::ServerCertificate other_name;
    other_name.subject_alt_names = "DNS:other.example";
    TestHttps::HttpsTestServer wrong_name{ca->IssueServerCertificate(other_name),
                                          [](TestRequest const&) { return TestResponse{}; }};
    struct Case {
        char const* name;
        std::function<TestResponse()> response; // of the answer's own server
        std::string error_start;
        bool at_wrong_name = false;
    };
    Case const cases[] = {
        {"answer too large",
         [] {
             TestResponse r;
             r.body = "[" + std::string(16 << 20, ' ') + "]";
             return r;
         },
         "Bad response from server: the answer is larger than 16 MiB."},
        {"answer dripping",
         [] {
             TestResponse r;
             r.body = "[" + std::string(40, ' ') + "]";
             r.trickle_bytes = 1;
             r.trickle_delay_ms = 100;
             return r;
         },
         "The request timed out.\nError code: UR--1001."},
        {"redirected to another server",
         [&] {
             TestResponse r;
             r.status = 307;
             r.redirect_to = elsewhere.Url("/default/ls_download_link_server");
             return r;
         },
         "Bad response from server: the request was redirected to another server (HTTP status 307)."},
        {"error whose body never ends",
         [] {
             TestResponse r;
             r.status = 500;
             r.body = std::string(4 << 20, 'e');
             r.stall_after = 1 << 20;
             return r;
         },
         "HTTP status 500.\nError code: HT-500. "},
        {"certificate for another host name", [] { return TestResponse{}; },
         "The certificate for this server is not trusted.\nError code: UR--1202.", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Serve([&c](TestRequest const&) { return c.response(); });
        url = (c.at_wrong_name ? wrong_name.Url("") : server->Url("")) + "/default/ls_download_link_server";
        EXPECT_EQ(RunAgain(), WorkerState::Failed);
        std::vector<std::string> const errors = ErrorTexts();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.error_start, 0), 0u) << errors[0];
        EXPECT_TRUE(g_components.empty());
        EXPECT_TRUE(HelperQuestions().empty());
    }
    EXPECT_TRUE(elsewhere.Requests().empty());
    EXPECT_TRUE(wrong_name.Requests().empty());
}

TEST_F(Preparation, ConnectionRefusedIsItsRenderedError) {
    url = "https://127.0.0.1:" + std::to_string(TestHttps::UnusedLoopbackPort()) +
          "/default/ls_download_link_server";
    EXPECT_EQ(RunAgain(), WorkerState::Failed);
    std::vector<std::string> const errors = ErrorTexts();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("\nError code: UR--1004."), std::string::npos) << errors[0];
}

// What the helper is asked, in order, for one answer; and again in a second run.
TEST_F(Preparation, FoldersAreFixedOnceAndQuestionsFollowTheList) {
    std::string const answer = "[" + Component("Strings Library.zip", "library", ",\"version\":\"1.2.0\"") +
                               "," + Component("Keys Library.zip", "library") + "," +
                               Component("nimbra.so", "vst2") + "," +
                               Component("nimbra32.so", "vst2 32-bit") + "," +
                               Component("N.component", "au2") + "," + Component("P.zip", "presets") + "]";
    helper->SetScript([](std::string const& request) -> FakeHelper::Answer {
        if (request.find("\"library location\"") != std::string::npos) return {"/Library/Nimbra/Libraries"};
        if (request.find("\"presets location\"") != std::string::npos) return {"/Library/Nimbra/Presets"};
        if (request.find("\"Keys\"") != std::string::npos) return {"No"};
        if (request.find("\"nimbra\"") != std::string::npos) return {"YesUpgrade"};
        if (request.find("\"should install\"") != std::string::npos) return {"yes"};
        return {"success"};
    });
    ASSERT_EQ(Run(200, answer), WorkerState::Succeeded);
    auto should = [](char const* name, int type, char const* version = nullptr) {
        return std::string("{\n\t\"should install\": {\n\t\t\"name\": \"") + name + "\",\n" +
               (version ? std::string("\t\t\"version\": \"") + version + "\",\n" : "") +
               "\t\t\"type\": " + std::to_string(type) + "\n\t}\n}";
    };
    auto create = [](char const* path) {
        return std::string("{\n\t\"create directory\": \"") + path + "\"\n}";
    };
    std::vector<std::string> const expected = {
        "{\n\t\"library location\": true\n}",
        create("/Library/Nimbra/Libraries"),
        should("Strings", 3, "1.2.0"),
        should("Keys", 3),
        create("/Library/Audio/Plug-ins/VST"),
        should("nimbra", 0),
        create("/Library/Audio/Plug-ins/VST"), // the 32-bit folder is its own entry, the same text
        should("nimbra32", 1),
        create("/Library/Audio/Plug-ins/Components"),
        should("N", 2),
        "{\n\t\"presets location\": true\n}",
        create("/Library/Nimbra/Presets"),
        should("P", 4),
    };
    EXPECT_EQ(HelperQuestions(), expected);

    ASSERT_EQ(g_components.size(), 6u);
    EXPECT_EQ(g_components[0].status, InstallStatus::Install); // "yes" is not "Yes": counts as Yes
    EXPECT_TRUE(g_components[0].selected);
    EXPECT_EQ(g_components[1].status, InstallStatus::AlreadyInstalled);
    EXPECT_FALSE(g_components[1].selected);
    EXPECT_EQ(g_components[2].status, InstallStatus::Upgrade);
    EXPECT_TRUE(g_components[2].selected);
    for (::Component const& c : g_components)
        EXPECT_EQ(c.destination, &g_install_paths[usize(c.type)]);
    EXPECT_EQ(Str(g_install_paths[usize(ComponentType::Vst2_32)]->Text()), "/Library/Audio/Plug-ins/VST");

    // A second run in the same process asks only the should-install questions.
    size_t const before = HelperQuestions().size();
    ASSERT_EQ(RunAgain(), WorkerState::Succeeded);
    std::vector<std::string> const second = HelperQuestions();
    ASSERT_EQ(second.size(), before + 6);
    for (size_t i = before; i < second.size(); ++i)
        EXPECT_NE(second[i].find("\"should install\""), std::string::npos) << second[i];
}

struct FolderFailure {
    char const* name;
    char const* location_answer;
    char const* create_answer;
    char const* error;
};

void PrintTo(FolderFailure const& f, std::ostream* os) {
    *os << f.name;
}

class FolderFailures : public Preparation, public ::testing::WithParamInterface<FolderFailure> {};

TEST_P(FolderFailures, EndThePreparation) {
    FolderFailure const& f = GetParam();
    helper->SetScript([f](std::string const& request) -> FakeHelper::Answer {
        if (request.find("\"library location\"") != std::string::npos) return {f.location_answer};
        if (request.find("\"create directory\"") != std::string::npos) return {f.create_answer};
        return {"Yes"};
    });
    EXPECT_EQ(Run(200, "[" + Component("S Library.zip", "library") + "," + Component("n.so", "vst2") + "]"),
              WorkerState::Failed);
    std::string error = f.error;
    if (size_t at = error.find("{home}"); at != std::string::npos) error.replace(at, 6, home);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{error});
    // Nothing after the failing component was asked.
    for (std::string const& r : HelperQuestions())
        EXPECT_EQ(r.find("should install"), std::string::npos) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Helper, FolderFailures,
    ::testing::Values(
        FolderFailure{"relative_location", "Libraries", "success",
                      "Failed to find a location for libraries: Libraries"},
        FolderFailure{"success_is_no_location", "success", "success",
                      "Failed to find a location for libraries: "},
        FolderFailure{
            "creation_refused", "/Library/L", "Permission denied",
            "Failed to create the folder \"/Library/L\", for the component \"S Library\", for reason: "
            "Permission denied."},
        // Folders the helper does not install into are refused before anything is downloaded.
        FolderFailure{"location_outside_the_roots", "/opt/Libraries", "success",
                      "Cannot install the component \"S Library\" into \"/opt/Libraries\": the installer "
                      "installs only below \"/Library\" and below your home folder \"{home}\". Please start "
                      "the installer again, and contact support if this happens again."},
        // The helper's texts and folders are quoted escaped, as all outside text is.
        FolderFailure{"location_answer_with_separators", "Libraries\xe2\x80\xa9\nerror: FORGED", "success",
                      "Failed to find a location for libraries: Libraries\\u2029\\nerror: FORGED"},
        FolderFailure{"creation_refused_with_separators", "/Library/L\xe2\x80\xa8x",
                      "Permission\xe2\x80\xa8"
                      "denied",
                      "Failed to create the folder \"/Library/L\\u2028x\", for the component \"S Library\", "
                      "for reason: "
                      "Permission\\u2028denied."},
        FolderFailure{
            "location_outside_with_separators",
            "/opt/a\xe2\x80\xa8\xe2\x80\x8f"
            "b",
            "success",
            "Cannot install the component \"S Library\" into \"/opt/a\\u2028\\u200fb\": the installer "
            "installs only below \"/Library\" and below your home folder \"{home}\". Please start "
            "the installer again, and contact support if this happens again."},
        FolderFailure{"location_with_a_parent_segment", "/Library/../etc", "success",
                      "Cannot install the component \"S Library\" into \"/Library/../etc\": the installer "
                      "installs only below \"/Library\" and below your home folder \"{home}\". Please start "
                      "the installer again, and contact support if this happens again."}),
    [](auto const& info) { return std::string(info.param.name); });

// A folder whose creation failed, or that the helper offered outside its roots, is asked for
// again by the next preparation, which then succeeds.
TEST_F(Preparation, AFailedFolderIsAskedForAgain) {
    struct Case {
        char const* first_location;
        char const* first_create;
        std::vector<std::string> second_questions; // before the should-install question
    };
    std::string const create = "{\n\t\"create directory\": \"/Library/L\"\n}";
    std::string const location = "{\n\t\"library location\": true\n}";
    for (Case const& c :
         {Case{"/Library/L", "Permission denied", {create}}, Case{"/opt/L", "success", {location, create}}}) {
        SCOPED_TRACE(c.first_location);
        ResetSharedState();
        std::string answer_location = c.first_location, answer_create = c.first_create;
        helper->SetScript([&](std::string const& request) -> FakeHelper::Answer {
            if (request.find("\"library location\"") != std::string::npos) return {answer_location};
            if (request.find("\"create directory\"") != std::string::npos) return {answer_create};
            return {"Yes"};
        });
        EXPECT_EQ(Run(200, "[" + Component("S Library.zip", "library") + "]"), WorkerState::Failed);
        answer_location = "/Library/L";
        answer_create = "success";
        size_t const asked = HelperQuestions().size();
        EXPECT_EQ(RunAgain(), WorkerState::Succeeded) << (ErrorTexts().empty() ? "" : ErrorTexts()[0]);
        std::vector<std::string> questions = HelperQuestions();
        questions.erase(questions.begin(), questions.begin() + long(asked));
        ASSERT_EQ(questions.size(), c.second_questions.size() + 1);
        questions.pop_back();
        EXPECT_EQ(questions, c.second_questions);
        EXPECT_EQ(Str(g_install_paths[usize(ComponentType::Library)]->Text()), "/Library/L");
        // Once created, the folder is neither asked for nor created again.
        size_t const before = HelperQuestions().size();
        EXPECT_EQ(RunAgain(), WorkerState::Succeeded);
        EXPECT_EQ(HelperQuestions().size(), before + 1);
    }
}

// The downloads are handed to the helper, which takes files only from the home folder.
TEST_F(Preparation, ADownloadsFolderOutsideHomeIsRefusedBeforeAnything) {
    std::string const elsewhere = dir + "/elsewhere";
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    WriteWhole(home + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + elsewhere + "\"\n");
    EXPECT_EQ(Run(200, "[" + Component("S Library.zip", "library") + "]"), WorkerState::Failed);
    EXPECT_EQ(ErrorTexts(),
              std::vector<std::string>{"Your Downloads folder \"" + elsewhere +
                                       "\" is not inside your home folder \"" + home +
                                       "\", and the installer can only install what it downloads "
                                       "there. Please set your Downloads folder to a folder inside "
                                       "your home folder, then try again."});
    EXPECT_TRUE(HelperQuestions().empty());
    // Inside the home it is taken.
    WriteWhole(home + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(RunAgain(), WorkerState::Succeeded);
}

// A folder's path is quoted escaped: a line separator in it cannot start a line of its own.
TEST_F(Preparation, ADownloadsFolderIsQuotedEscaped) {
    std::string const elsewhere = dir + "/else\xe2\x80\xa8where";
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    WriteWhole(home + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + elsewhere + "\"\n");
    EXPECT_EQ(Run(200, "[" + Component("S Library.zip", "library") + "]"), WorkerState::Failed);
    EXPECT_EQ(ErrorTexts(),
              std::vector<std::string>{"Your Downloads folder \"" + dir +
                                       "/else\\u2028where\" is not inside "
                                       "your home folder \"" +
                                       home +
                                       "\", and the installer can only install what it downloads "
                                       "there. Please set your Downloads folder to a folder inside "
                                       "your home folder, then try again."});
}

// The thread itself: it runs, reports, and says when it has returned.
TEST_F(Preparation, StartRunsOnItsOwnThreadOnce) {
    Serve([](TestRequest const&) {
        TestResponse r;
        r.body = "[" + Component("n.so", "vst2") + "]";
        return r;
    });
    url = server->Url("/default/ls_download_link_server");
    g_errors.Append(LS::DynamicArray<char>("old"_s, LS::DefaultAllocator()));
    StartPreparation(preparer, wake_up, Sp(url));
    StartPreparation(preparer, wake_up, Sp(url)); // still running: nothing happens
    preparer.thread_returned.WaitUntilReturned();
    EXPECT_EQ(preparer.state.load(), WorkerState::Succeeded);
    EXPECT_TRUE(ErrorTexts().empty());
    EXPECT_EQ(g_components.size(), 1u);
    EXPECT_EQ(server->Requests().size(), 1u);

    // After the end is published the thread may still be on its way out: a new start waits.
    ExpectToWaitForTheThread(preparer.thread_returned, [&] { StartPreparation(preparer, wake_up, Sp(url)); });
    preparer.thread_returned.WaitUntilReturned();
    EXPECT_EQ(preparer.state.load(), WorkerState::Succeeded);
    EXPECT_EQ(server->Requests().size(), 2u);
}

} // namespace
