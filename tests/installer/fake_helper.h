#pragma once
// A service standing in for the helper tool, in the test's own process: every request text is
// recorded and answered by a script, after an optional delay; a request may instead end the
// connection.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/authorization.h"
#include "platform/xpc.h"

struct FakeHelper {
    struct Answer {
        std::string text;
        std::chrono::milliseconds delay{0};
        bool drop = false;
    };
    using Xpc = Platform::xpc_object_t;
    std::function<Answer(std::string const&)> script = [](std::string const&) { return Answer{"success"}; };
    std::mutex mutex;
    std::vector<std::string> requests;
    std::vector<Xpc> peers;
    Xpc listener = nullptr;
    // A delay ends early when the fake goes, so that a long one never holds up the test's end.
    std::condition_variable stop;
    bool stopping = false;

    FakeHelper() {
        listener = Platform::xpc_connection_create_mach_service(
            Platform::k_bundled_helper_label, nullptr, Platform::XPC_CONNECTION_MACH_SERVICE_LISTENER);
        // Without a listener the object stays idle, and the destructor has nothing to undo.
        if (!listener) return;
        Platform::xpc_connection_set_event_handler(listener, [this](Xpc peer) {
            if (Platform::xpc_get_type(peer) != Platform::XPC_TYPE_CONNECTION) return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The retain keeps the peer usable after this handler returns; the destructor
                // releases it.
                peers.push_back(Platform::xpc_retain(peer));
            }
            Platform::xpc_connection_set_event_handler(peer, [this, peer](Xpc m) { Handle(peer, m); });
            Platform::xpc_connection_resume(peer);
        });
        Platform::xpc_connection_resume(listener);
    }
    // The handlers capture this, so the object must stay where it was built.
    FakeHelper(FakeHelper const&) = delete;
    FakeHelper& operator=(FakeHelper const&) = delete;

    void Handle(Xpc peer, Xpc m) {
        if (Platform::xpc_get_type(m) != Platform::XPC_TYPE_DICTIONARY) return;
        std::string const data = Platform::xpc_dictionary_get_string(m, "data");
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(data);
            answer = script(data);
        }
        if (answer.drop) {
            Platform::xpc_connection_cancel(peer);
            return;
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            stop.wait_for(lock, answer.delay, [this] { return stopping; });
        }
        Xpc reply = Platform::xpc_dictionary_create_reply(m);
        Platform::xpc_dictionary_set_string(reply, "reply", answer.text.c_str());
        Platform::xpc_connection_send_message(peer, reply);
        Platform::xpc_release(reply);
    }
    void SetScript(std::function<Answer(std::string const&)> s) {
        std::lock_guard<std::mutex> lock(mutex);
        script = std::move(s);
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    // The requests but "set home", which the client sends first on every connection it makes.
    std::vector<std::string> RequestsWithoutSetHome() {
        std::vector<std::string> out;
        for (std::string const& r : Requests())
            if (r.find("\"set home\"") == std::string::npos) out.push_back(r);
        return out;
    }
    ~FakeHelper() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        stop.notify_all();
        if (!listener) return;
        Platform::xpc_connection_cancel(listener);
        Platform::xpc_release(listener);
        for (Xpc peer : peers) {
            Platform::xpc_connection_cancel(peer);
            Platform::xpc_release(peer);
        }
    }
};
