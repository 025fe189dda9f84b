#pragma once
// A small Chrome DevTools Protocol client over a pipe transport (NUL-terminated JSON messages): commands with ids
// and their results, events per session. A reader thread receives; everything is handed to the thread that made the
// connection through its message queue, so results and events run there, never inside another callback.

#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/win_handles.h"

namespace standin {

// One finished command: error is empty on success, else "<code> <message>" (or "timeout", "disconnected").
struct CdpResult {
    nlohmann::json value = nlohmann::json::object();
    std::string error;
    bool Ok() const { return error.empty(); }
};

using CdpCallback = std::function<void(const CdpResult&)>;
// method, params, sessionId ("" for the browser's own events)
using CdpEventSink = std::function<void(const std::string&, const nlohmann::json&)>;

class CdpConnection : public std::enable_shared_from_this<CdpConnection> {
public:
    // writeEnd receives commands, readEnd gives results and events; both are owned from here on.
    static std::shared_ptr<CdpConnection> Open(UniqueKernelHandle writeEnd, UniqueKernelHandle readEnd,
                                               DWORD timeoutMs);
    ~CdpConnection();
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    // Sends the command; done runs later on this thread with its result, a time-out or the connection's end.
    void Send(const std::string& method, nlohmann::json params = nlohmann::json::object(),
              const std::string& sessionId = std::string(), CdpCallback done = nullptr);
    // Events of one session ("" for the browser's); a second sink for the same session replaces the first.
    void OnEvents(const std::string& sessionId, CdpEventSink sink);
    void DropEvents(const std::string& sessionId);
    // Runs once when the other side has gone (pending commands fail with "disconnected" first).
    void OnDisconnected(std::function<void()> handler) { disconnected_ = std::move(handler); }
    bool Connected() const { return !closed_; }
    // Closes the command pipe: the browser takes that as the order to end.
    void Close();

    // Called on the owner's thread: drains what the reader received; checks deadlines.
    void Deliver();
    void CheckDeadlines();

private:
    CdpConnection(UniqueKernelHandle writeEnd, UniqueKernelHandle readEnd, DWORD timeoutMs);
    void Dispatch(const std::string& text);
    void FailAll(const std::string& error);

    struct Pending {
        CdpCallback done;
        ULONGLONG deadline;
        std::string method;
    };
    // Shared with the reader thread.
    struct Inbox {
        std::mutex lock;
        std::deque<std::string> messages;
        bool ended = false;
        bool posted = false;
    };

    uint64_t id_;
    HWND window_;
    UniqueKernelHandle writeEnd_;
    DWORD timeoutMs_;
    std::shared_ptr<Inbox> inbox_;
    std::map<int64_t, Pending> pending_;
    std::map<std::string, CdpEventSink> sinks_;
    std::function<void()> disconnected_;
    int64_t nextId_ = 1;
    UINT_PTR timer_ = 0;
    bool closed_ = false;
};

// Handles the reader's posted message on the owner's thread; defined with the connection.
void HandleCdpInbox(uint64_t connectionId);
inline constexpr UINT kCdpInboxMessage = WM_APP + 3;

}  // namespace standin
