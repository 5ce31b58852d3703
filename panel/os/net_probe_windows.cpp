/*
 * Answers the panel's network questions with WinHTTP and Winsock. A reachability check or page
 * fetch runs on a detached thread that works on copies of its inputs, never on the probe itself.
 * Its result goes through a shared Mailbox into the AnswerQueue, and the callback runs where that
 * queue is emptied. Destroying the probe disconnects the Mailbox, so later answers are dropped
 * while the threads run out. The local address list is the exception: it is gathered on the
 * caller's thread and blocks it.
 */
#include "net_probe_windows.h"

#include "core/panel_limits.h"
#include "windows_services.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>
#include <winhttp.h>

#include <mutex>
#include <thread>
#include <utility>

using brasswick::win32::utf8;
using brasswick::win32::wide;

// What a worker reaches of the probe: nothing once the probe is gone.
struct WindowsNetProbe::Mailbox {
    // Guards answers, which the probe's destructor clears while workers may be posting.
    std::mutex mutex;
    AnswerQueue* answers = nullptr;

    void post(std::function<void()> answer)
    {
        // The lock is held through the queue's post, so the probe cannot finish its destructor
        // halfway through one. With the pointer cleared, the answer is discarded without being
        // run.
        const std::lock_guard<std::mutex> lock(mutex);
        if (answers)
            answers->post(std::move(answer));
    }
};

namespace {

// WinHTTP's commonest failures, for a system that has no text for them (Wine has none).
const char* winHttpText(DWORD code)
{
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "The request has timed out.";
    case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid.";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL does not use http or https.";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name could not be resolved.";
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return "A connection with the server could not be established.";
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return "The connection with the server was reset or ended.";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server's response was not valid.";
    // Null tells systemMessage to make do with the number.
    default: return nullptr;
    }
}

// Also used for Winsock codes. A known text gives "The server name could not be resolved. (WinHTTP
// error 12007)"; a code without text, such as 5, gives "error 5."
std::string systemMessage(DWORD code)
{
    // WinHTTP's own codes live in its module.
    std::string message = brasswick::win32::systemMessage(code, GetModuleHandleW(L"winhttp.dll"));
    if (message.empty())
        if (const char* text = winHttpText(code))
            message = text;
    // The number too, for a person who looks it up.
    const std::string number =
        (code >= 12000 && code < 13000 ? "WinHTTP error " : "error ") + std::to_string(code);
    return message.empty() ? number + "." : message + " (" + number + ")";
}

// Closes a WinHTTP handle at the end of its scope. It cannot be copied, as two owners would close
// the same handle twice.
class Handle {
public:
    explicit Handle(HINTERNET h) : m_h(h) {}
    ~Handle()
    {
        if (m_h)
            WinHttpCloseHandle(m_h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    HINTERNET m_h;
};

// Runs on a worker thread and blocks it. Session, connection and request are declared in that
// order so that they close in reverse, each before the one it was made from.
HttpResult fetch(const std::string& address, int limitMs)
{
    HttpResult result;
    // Callers pass GetLastError() straight in, so the code is read before any Handle closes and
    // could change it.
    const auto fail = [&result](DWORD code) {
        result.error =
            code == ERROR_WINHTTP_TIMEOUT ? std::string("Read timed out.") : systemMessage(code);
        return result;
    };
    const std::wstring url = wide(address);
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for a pointer into url instead of a copy. The parts
    // are not null-terminated, so they are used with their lengths, and url must outlive them.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts))
        return fail(GetLastError());
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty())
        path = L"/";

    // The 64-bit tick count does not wrap in practice, so a plain comparison is enough.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limitMs);
    Handle session(WinHttpOpen(L"Mozilla/3.0 (compatible; Indy Library)",
                               WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        return fail(GetLastError());
    // Resolving, connecting, sending and receiving each get the full limit, so these alone do not
    // bound the sum; the deadline is what the read loop checks.
    WinHttpSetTimeouts(session.get(), limitMs, limitMs, limitMs, limitMs);
    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection)
        return fail(GetLastError());
    Handle request(
        WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request)
        return fail(GetLastError());
    const wchar_t* headers =
        L"Accept: text/html, */*\r\nContent-Type: text/html\r\nConnection: close\r\n";
    // A header length of -1 lets WinHTTP measure the null-terminated string. The response is
    // awaited only if sending succeeded, and either failure leaves its code for GetLastError.
    if (!WinHttpSendRequest(request.get(), headers, static_cast<DWORD>(-1L),
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
        || !WinHttpReceiveResponse(request.get(), nullptr))
        return fail(GetLastError());

    DWORD status = 0;
    DWORD size = sizeof status;
    // The number flag has the status written as a DWORD instead of text.
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    std::string body;
    char buffer[8192];
    for (;;) {
        // A page that trickles on is as stalled as one that says nothing.
        if (GetTickCount64() > deadline) {
            result.error = "Read timed out.";
            return result;
        }
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got))
            return fail(GetLastError());
        // A successful read of zero bytes marks the end of the page.
        if (got == 0)
            break;
        // Cannot go below zero, as the loop ends once the budget is reached. With 1000 bytes of
        // room and 8192 read, 1000 are kept and reading stops; a page cut this way still counts as
        // complete.
        const std::size_t room = PanelLimits::LookupPage - body.size();
        body.append(buffer, got < room ? got : room);
        if (body.size() >= PanelLimits::LookupPage)
            break;
    }
    // Judged after the page is read, so a time-out or read failure on an error page is reported in
    // place of its status. The page itself is dropped.
    if (status >= 400) {
        result.error = "HTTP/1.1 " + std::to_string(status);
        return result;
    }
    result.ok = true;
    result.body = std::move(body);
    return result;
}

// Opens a TCP connection and closes it again without sending anything. The name look-up blocks
// outside limitMs, which bounds only the wait for the connection.
bool reachable(const std::string& address, int limitMs)
{
    const std::wstring url = wide(address);
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.dwHostNameLength == 0)
        return false;
    const std::string host = utf8(std::wstring(parts.lpszHostName, parts.dwHostNameLength));
    // WinHttpCrackUrl fills in the scheme's usual port, 80 or 443, when the address names none.
    const std::string port = std::to_string(parts.nPort);
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return false;
    bool reached = false;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        // A blocking connect would wait as long as the system likes; non-blocking, it returns at
        // once and select can apply the limit.
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        if (connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0) {
            reached = true;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            // Seconds and microseconds: 1500 ms becomes {1, 500000}.
            timeval limit = {limitMs / 1000, (limitMs % 1000) * 1000};
            // Winsock reports a made connection as writable and a refused one in the failed set,
            // so without that set a refusal would wait out the limit. A time-out returns 0 and an
            // error a negative number; both mean not reached.
            reached = select(0, nullptr, &writable, &failed, &limit) > 0 && FD_ISSET(s, &writable);
        }
        closesocket(s);
    }
    freeaddrinfo(found);
    return reached;
}

}  // namespace

WindowsNetProbe::WindowsNetProbe(AnswerQueue& answers, int requestLimitMs, int connectLimitMs)
    : m_mailbox(std::make_shared<Mailbox>()), m_requestLimitMs(requestLimitMs),
      m_connectLimitMs(connectLimitMs)
{
    // Winsock must be started before the look-ups and sockets used by the other methods.
    m_mailbox->answers = &answers;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

WindowsNetProbe::~WindowsNetProbe()
{
    // Waits for a post in progress. Workers hold their own share of the Mailbox, so the mutex
    // stays valid after the probe is gone.
    const std::lock_guard<std::mutex> lock(m_mailbox->mutex);
    m_mailbox->answers = nullptr;
}

bool WindowsNetProbe::connectedState()
{
    // The system's own view is unreliable behind proxies; the check address decides.
    return true;
}

void WindowsNetProbe::checkConnection(const std::string& address, std::function<void(bool)> done)
{
    // Captures the Mailbox and the limit by value instead of this, because the thread may outlive
    // the probe.
    std::thread([mailbox = m_mailbox, address, limit = m_connectLimitMs,
                 done = std::move(done)]() mutable {
        const bool reached = reachable(address, limit);
        mailbox->post([done = std::move(done), reached] { done(reached); });
    }).detach();
}

void WindowsNetProbe::get(const std::string& address, std::function<void(HttpResult)> done)
{
    std::thread([mailbox = m_mailbox, address, limit = m_requestLimitMs,
                 done = std::move(done)]() mutable {
        HttpResult result = fetch(address, limit);
        // The result is moved into the callback, so this answer can be run only once.
        mailbox->post([done = std::move(done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    }).detach();
}

LocalAddresses WindowsNetProbe::localAddresses()
{
    LocalAddresses addresses;
    char name[256] = {};
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // gethostname leaves its error in WSAGetLastError, while getaddrinfo returns it. Either
    // failure leaves resolved empty, and the interfaces are still listed.
    if (gethostname(name, sizeof name) != 0) {
        addresses.error = systemMessage(static_cast<DWORD>(WSAGetLastError()));
    } else if (const int failure = getaddrinfo(name, nullptr, &hints, &found); failure != 0) {
        addresses.error = systemMessage(static_cast<DWORD>(failure));
    } else {
        for (const addrinfo* at = found; at; at = at->ai_next) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                addresses.resolved.emplace_back(text);
        }
        freeaddrinfo(found);
    }

    ULONG size = 16 * 1024;
    std::string buffer;
    // Starts as an overflow so that the loop is entered. Each overflow writes the needed size into
    // size for the next attempt; the list can grow between calls, hence up to three tries.
    ULONG outcome = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && outcome == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.assign(size, '\0');
        outcome = GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (outcome == NO_ERROR) {
        // The records and their Next pointers lie inside buffer, so it must stay unchanged until
        // the walk ends.
        for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
             adapter = adapter->Next) {
            if (adapter->OperStatus != IfOperStatusUp)
                continue;
            for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
                char text[INET_ADDRSTRLEN] = {};
                const auto* in = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
                if (in->sin_family == AF_INET
                    && inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                    addresses.upInterfaces.emplace_back(text);
            }
        }
    }
    return addresses;
}
