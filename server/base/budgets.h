// What one client or one address can make the server spend, in one place. Every figure an
// outsider's traffic runs into is here; the code that takes the resource enforces it, the
// fuzz targets check it after every input, and the README's operating notes list it for
// operators. Each bound is far above what an honest client reaches and decides what
// happens at it: drop the excess, refuse, or end the session.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zembrola::budget {

// ---- sockets and sessions ----

// Handles the readiness wait watches: sessions, the handshake socket, the status page and
// its browsers. A session that cannot be watched is refused with TOO.
inline constexpr std::size_t handles = 1024;
// Sessions still logging in, in all and from one IPv4 address. They are not counted
// against MaxUsers; these caps keep a flood of HELLOs from filling the handle table.
inline constexpr int connecting = 256;
inline constexpr int connecting_per_address = 32;
// A login that makes no progress (no first USER_INFO, no counted ping reply) ends this
// long after its last step forward, whatever else its client sends.
inline constexpr std::uint32_t login_stall_ms = 10000;
// Completed logins one address may make in one window, at least (MaxUsers when larger); one
// more is refused. A crowd behind one router logs in at once, so the window is wide.
inline constexpr int logins_per_address = connecting_per_address;
inline constexpr std::int32_t login_window_s = 60;
// Addresses whose login windows are remembered at once; windows that are over are forgotten
// first, then the oldest. Whoever holds this many addresses is not slowed by a per-address
// window anyway.
inline constexpr std::size_t login_window_addresses = 4096;

// Status page browsers one address may hold of the page's 32: a few open tabs and a script,
// while the rest stay for everyone else.
inline constexpr int page_browsers_per_address = 8;

// ---- memory held per session ----

// Messages and bytes one session keeps of what it sent, for the copies later datagrams
// carry and for resends. Messages still due to travel are never dropped for the byte
// budget; they always fit within it (asserted where the history is kept).
inline constexpr std::size_t history_messages = 256;
inline constexpr std::size_t history_bytes = 128 * 1024;
// Messages and bytes one session keeps of what arrived ahead of a gap.
inline constexpr std::size_t reorder_messages = 256;
inline constexpr std::size_t reorder_bytes = 64 * 1024;
// Broadcasts held for a player's next datagram; more send it at once.
inline constexpr std::size_t held_messages = 64;
inline constexpr std::size_t held_bytes = 8 * 1024;

// ---- what the server sends ----

// The largest datagram either side sends or accepts.
inline constexpr std::size_t datagram = 32767;
// The largest message a bundle carries: alone in a datagram with its count byte and its
// serial and length.
inline constexpr std::size_t bundled_message = datagram - 1 - 4;
// Chat lines (partyline and game), terminator included. A line whose zero does not come
// within this many bytes is treated as unterminated: the sender is ejected for it.
inline constexpr std::size_t chat_text_size = 1024;

// ---- work per pass ----

// Sessions one pass services at most; the rest go first in the next pass.
inline constexpr std::size_t sessions_per_pass = 32;

// ---- the log ----

// Lines waiting for the log's writer; beyond this they are dropped and counted, and one
// line later says how many.
inline constexpr std::size_t log_queue_lines = 4096;
inline constexpr std::size_t log_queue_bytes = 1024 * 1024;
// How long a stop waits for the queued lines to be taken by a slow reader of the log.
inline constexpr std::uint32_t log_stop_wait_ms = 2000;
// Without a writer thread, how long the loop waits for the reader to take a line.
inline constexpr std::uint32_t log_direct_wait_ms = 20;
// Lines one session or one address can have written by its own doing: a burst, then one
// line a second; the rest are counted and reported in one line.
inline constexpr int log_lines_burst = 20;
inline constexpr std::uint32_t log_line_refill_ms = 1000;
// The same for the handshakes of one address, which a crowd behind one router shares:
// each login logs two lines, and all the logins one address may have in flight fit.
inline constexpr int log_address_lines_burst = 4 * connecting_per_address;
// Addresses whose handshake lines are counted; the one that logged longest ago makes way.
inline constexpr std::size_t log_addresses_tracked = 256;
// The status page's lines of one address: a visit logs one, a failed one two. Ten failed
// visits in a row all show; a script fetching the page in a loop logs one line a second.
inline constexpr int log_page_lines_burst = 20;

// ---- bans kept on disk ----

// Bans kept in bans.txt and read back from it: far more than the addresses an operator bans
// by hand or a server's offenders earn, yet a file of garbage costs at most this many entries.
inline constexpr std::size_t bans_kept = 10000;
// The longest line of bans.txt that is read; ours are under 80 bytes, so a longer one is not
// a ban and is skipped without being held whole.
inline constexpr std::size_t ban_line_bytes = 256;
// Addresses the server keeps offence records for: every ban the file keeps and as many
// addresses again still counting towards one, at about 30 bytes a record well under a
// megabyte. When full, records that no longer count for anything go first, then the least
// offending; a ban in force is never dropped, and when nothing else is left the offence of a
// new address is not recorded.
inline constexpr std::size_t offence_records_kept = 2 * bans_kept;
// The least time between two rewrites of bans.txt: a storm of bans costs one write a second.
inline constexpr std::uint32_t bans_write_interval_ms = 1000;
// How long a stop waits for the last rewrite of bans.txt on a slow disk.
inline constexpr std::uint32_t bans_stop_wait_ms = 2000;

// ---- answers to an admin ----

// Lines one answer to an admin's command sends at most (each a message of at most
// chat_text_size bytes): a long list ends with a line that says how many were left out.
inline constexpr std::size_t admin_answer_lines = 40;
// Addresses whose wrong admin passwords are remembered. Each wrong try doubles the wait
// before the next one from that address, from one second up to admin_wait_max_ms; when the
// table is full, an address whose wait is over (or ends soonest) makes way.
inline constexpr std::size_t admin_try_addresses = 1024;
inline constexpr std::uint32_t admin_wait_first_ms = 1000;
inline constexpr std::uint32_t admin_wait_max_ms = 15 * 60 * 1000;

// ---- the status page's answers ----

// The JSON page at most. The status page's rows take up to 64 KiB as text; the same rows
// with their field names and escapes take about twice that, so they fit as often.
inline constexpr std::size_t json_page = 128 * 1024;

// ---- the master list ----

// Body bytes of a master list's answer that are read and dropped before the answer counts
// as failed. Its answer is a few bytes; this takes a verbose one, but not an endless one.
inline constexpr std::size_t master_list_body = 256 * 1024;
// Of those, the most drained in one pass, so that a fast master list cannot lengthen a pass.
// An idle loop passes once a second; the whole body still fits the ten seconds an
// announcement may take.
inline constexpr std::size_t master_list_body_per_pass = 64 * 1024;

} // namespace zembrola::budget
