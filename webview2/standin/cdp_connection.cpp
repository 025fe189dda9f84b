#include "webview2/standin/cdp_connection.h"

#include <thread>
#include <vector>

#include "webview2/standin/standin_support.h"

namespace standin {
namespace {

thread_local std::map<uint64_t, std::weak_ptr<CdpConnection>> liveConnections;
thread_local std::map<UINT_PTR, uint64_t> connectionTimers;
std::atomic<uint64_t> nextConnectionId{1};

void CALLBACK DeadlineTimer(HWND, UINT, UINT_PTR timer, DWORD) {
    const auto it = connectionTimers.find(timer);
    if (it == connectionTimers.end()) return;
    const auto found = liveConnections.find(it->second);
    if (found == liveConnections.end()) return;
    if (const auto connection = found->second.lock()) connection->CheckDeadlines();
}

}  // namespace

std::shared_ptr<CdpConnection> CdpConnection::Open(UniqueKernelHandle writeEnd, UniqueKernelHandle readEnd,
                                                   DWORD timeoutMs) {
    std::shared_ptr<CdpConnection> connection(new CdpConnection(std::move(writeEnd), UniqueKernelHandle(), timeoutMs));
    liveConnections[connection->id_] = connection;

    // The reader owns the read end: a blocking ReadFile there ends when the other side goes.
    std::thread([inbox = connection->inbox_, window = connection->window_, id = connection->id_,
                 reader = std::make_shared<UniqueKernelHandle>(std::move(readEnd))] {
        std::string partial;
        std::vector<char> buffer(64 * 1024);
        DWORD read = 0;
        auto post = [&] {
            std::lock_guard<std::mutex> hold(inbox->lock);
            if (inbox->posted) return;
            inbox->posted = true;
            ::PostMessageW(window, kCdpInboxMessage, static_cast<WPARAM>(id), 0);
        };
        while (::ReadFile(reader->Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) &&
               read > 0) {
            bool any = false;
            for (DWORD i = 0; i < read; ++i) {
                if (buffer[i] != '\0') {
                    partial.push_back(buffer[i]);
                    continue;
                }
                std::lock_guard<std::mutex> hold(inbox->lock);
                inbox->messages.push_back(std::move(partial));
                partial.clear();
                any = true;
            }
            if (any) post();
        }
        {
            std::lock_guard<std::mutex> hold(inbox->lock);
            inbox->ended = true;
        }
        post();
    }).detach();
    return connection;
}

CdpConnection::CdpConnection(UniqueKernelHandle writeEnd, UniqueKernelHandle, DWORD timeoutMs)
    : id_(nextConnectionId++), window_(ThreadDispatcher()), writeEnd_(std::move(writeEnd)), timeoutMs_(timeoutMs),
      inbox_(std::make_shared<Inbox>()) {
    timer_ = ::SetTimer(nullptr, 0, 250, DeadlineTimer);
    if (timer_) connectionTimers[timer_] = id_;
}

CdpConnection::~CdpConnection() {
    if (timer_) {
        ::KillTimer(nullptr, timer_);
        connectionTimers.erase(timer_);
    }
    liveConnections.erase(id_);
}

void CdpConnection::Send(const std::string& method, nlohmann::json params, const std::string& sessionId,
                         CdpCallback done) {
    const int64_t id = nextId_++;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    const std::string text = message.dump() + std::string(1, '\0');
    DWORD written = 0;
    const bool sent = !closed_ && ::WriteFile(writeEnd_.Get(), text.data(), static_cast<DWORD>(text.size()),
                                              &written, nullptr) && written == text.size();
    if (!sent) {
        if (done) {
            PostTask([done] {
                CdpResult result;
                result.error = "disconnected";
                done(result);
            });
        }
        return;
    }
    pending_[id] = {std::move(done), ::GetTickCount64() + timeoutMs_, method};
}

void CdpConnection::OnEvents(const std::string& sessionId, CdpEventSink sink) { sinks_[sessionId] = std::move(sink); }

void CdpConnection::DropEvents(const std::string& sessionId) { sinks_.erase(sessionId); }

void CdpConnection::Close() { writeEnd_.Reset(); }

void CdpConnection::Deliver() {
    auto self = shared_from_this();  // a callback may let go of the last other reference
    for (;;) {
        std::string text;
        bool ended = false;
        {
            std::lock_guard<std::mutex> hold(inbox_->lock);
            if (inbox_->messages.empty()) {
                inbox_->posted = false;
                ended = inbox_->ended;
            } else {
                text = std::move(inbox_->messages.front());
                inbox_->messages.pop_front();
            }
        }
        if (!text.empty()) {
            try {
                Dispatch(text);
            } catch (...) {
                // A malformed message or a failing callback loses that message only, not the ones behind it.
            }
            continue;
        }
        if (ended && !closed_) {
            closed_ = true;
            writeEnd_.Reset();
            FailAll("disconnected");
            if (auto handler = std::move(disconnected_)) handler();
        }
        return;
    }
}

void CdpConnection::Dispatch(const std::string& text) {
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    if (message.contains("id")) {
        const auto it = pending_.find(message["id"].get<int64_t>());
        if (it == pending_.end()) return;
        CdpCallback done = std::move(it->second.done);
        pending_.erase(it);
        CdpResult result;
        if (message.contains("error")) {
            const auto& error = message["error"];
            result.error = std::to_string(error.value("code", 0)) + " " + error.value("message", std::string());
        } else {
            result.value = message.value("result", nlohmann::json::object());
        }
        if (done) done(result);
        return;
    }
    const std::string sessionId = message.value("sessionId", std::string());
    const auto sink = sinks_.find(sessionId);
    if (sink == sinks_.end()) return;
    const CdpEventSink handler = sink->second;  // the sink may replace itself
    handler(message.value("method", std::string()), message.value("params", nlohmann::json::object()));
}

void CdpConnection::CheckDeadlines() {
    const ULONGLONG now = ::GetTickCount64();
    std::vector<std::pair<std::string, CdpCallback>> late;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.deadline > now) {
            ++it;
            continue;
        }
        late.emplace_back(it->second.method, std::move(it->second.done));
        it = pending_.erase(it);
    }
    auto self = shared_from_this();
    for (auto& [method, done] : late) {
        Trace("cdpTimeout", {{"method", method}});
        CdpResult result;
        result.error = "timeout";
        if (done) done(result);
    }
}

void CdpConnection::FailAll(const std::string& error) {
    std::map<int64_t, Pending> pending;
    pending.swap(pending_);
    for (auto& [id, entry] : pending) {
        CdpResult result;
        result.error = error;
        if (entry.done) entry.done(result);
    }
}

void HandleCdpInbox(uint64_t connectionId) {
    const auto it = liveConnections.find(connectionId);
    if (it == liveConnections.end()) return;
    if (const auto connection = it->second.lock()) connection->Deliver();
}

}  // namespace standin
