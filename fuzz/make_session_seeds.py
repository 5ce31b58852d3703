#!/usr/bin/env python3
"""Writes whole logins and games as seeds of the session target, in its input format
(see session_fuzz.cpp): a flags byte, then steps whose first byte is action * 3 + client.
Run from anywhere; the seeds go to fuzz/corpus/session/ beside this script."""
import os
import struct

ACTIONS = ["ping_reply", "user_info", "hello", "message", "create", "join", "game_chat",
           "game_data", "control", "cache", "datagram", "advance", "partyline", "quit", "long"]
CONTROLS = ["start", "ready", "drop", "quit_game", "keep_alive", "kick"]


def step(action, client, *fields):
    return bytes([ACTIONS.index(action) * 3 + client]) + b"".join(fields)


def sized(data, limit=256):
    assert len(data) < limit
    return bytes([len(data)]) + data


def log_in(client, name, conn_type=1):
    return (step("hello", client) + step("user_info", client, sized(name.encode(), 40),
                                         bytes([conn_type])) + step("ping_reply", client))


def control(client, name, value=0):
    return step("control", client, bytes([CONTROLS.index(name)]), struct.pack("<H", value))


def chat(client, text, where="partyline"):
    return step(where, client, sized(text.encode()))


def frames(players, count, size=2):
    """Every player sends `count` frames of input: the same bytes each time, as data first
    and then as position 0 of the cache."""
    out = b""
    for frame in range(count):
        for client in players:
            if frame == 0:
                out += step("game_data", client, sized(bytes([0x10 + client] * size)))
            else:
                out += step("cache", client, b"\0")
    return out


def long_message(client, kind, length, given):
    kinds = ["partyline", "game_chat", "game_data"]
    return step("long", client, bytes([kinds.index(kind)]), struct.pack("<H", length),
                sized(given.encode()))


def advance(ms):
    return step("advance", 0, struct.pack("<H", ms))


SEEDS = {
    # Three logins, a word each on the partyline, one quits, one times out.
    "logins_and_chat": b"\0" + log_in(0, "ann") + log_in(1, "bob", 3) + log_in(2, "cat", 6)
    + chat(0, "hello all") + chat(1, "hi ann") + chat(2, "evening")
    + step("quit", 1, sized(b"bye")) + advance(30000) + advance(30000) + chat(0, "still here"),
    # Two players: create, join, start, ready, frames, game chat, drop and leave.
    "two_player_game": b"\0" + log_in(0, "owner") + log_in(1, "guest")
    + step("create", 0, sized(b"Street Game")) + step("join", 1, b"\0")
    + chat(1, "ready?", "game_chat") + control(0, "start") + control(0, "ready") + control(1, "ready")
    + frames([0, 1], 6) + advance(50) + frames([0, 1], 3) + chat(0, "gg", "game_chat")
    + control(1, "drop") + control(1, "quit_game") + control(0, "quit_game")
    + step("quit", 0, sized(b"done")),
    # Three players; the owner kicks one, who comes back, and starts with a command; one
    # quits mid-game.
    "three_player_game": b"\0" + log_in(0, "host") + log_in(1, "p2") + log_in(2, "p3")
    + step("create", 0, sized(b"Three")) + step("join", 1, b"\0") + step("join", 2, b"\0")
    + control(0, "kick", 2) + step("join", 2, b"\0") + chat(0, "/12345", "game_chat")
    + control(0, "ready") + control(1, "ready") + control(2, "ready") + frames([0, 1, 2], 4, 4)
    + step("quit", 2, sized(b"gone")) + frames([0, 1], 3, 4) + advance(20000) + advance(20000),
    # A partyline line as long as a client can send alone in a datagram, from a sender
    # whose name makes the relayed frame longer than a datagram carries.
    "long_partyline": b"\0" + log_in(0, "longname") + log_in(1, "reader")
    + long_message(0, "partyline", 32759, "x") + chat(1, "after it") + chat(1, "and again")
    + chat(1, "and once more"),
    # Long game chat and long input inside a started game.
    "long_in_game": b"\0" + log_in(0, "owner") + log_in(1, "guest")
    + step("create", 0, sized(b"Long")) + step("join", 1, b"\0") + control(0, "start")
    + control(0, "ready") + control(1, "ready") + frames([0, 1], 2)
    + long_message(1, "game_chat", 20000, "chat ") + long_message(0, "game_data", 16000, "ab")
    + frames([0, 1], 3),
    # Logged in by the flag, then a game played from the prepared room.
    "prepared_game": b"\1" + step("join", 1, b"\0") + control(0, "start") + control(0, "ready")
    + control(1, "ready") + frames([0, 1], 8) + control(0, "drop") + advance(10000),
}

if __name__ == "__main__":
    directory = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "session")
    for name, seed in SEEDS.items():
        with open(os.path.join(directory, name), "wb") as out:
            out.write(seed)
