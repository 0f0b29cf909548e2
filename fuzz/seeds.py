#!/usr/bin/env python3
"""Writes the seed inputs of each fuzz target to fuzz/corpus/<target>/ from real exchanges: the
printer's identify, information and interface replies, the loader's acknowledgements and
refusals, a header and a data frame, and a network serial server's telnet negotiation. Each seed
is laid out as its target reads its input (see the comment at the top of each fuzz_*.cpp)."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, SGA, COMPORT = 0, 3, 44

INFO_BLOCK = bytes([0x53, 0x49, 0x4D, 0x33, 0x33, 0x30, 0x00, 0xFF, 0x0D, 0x0A, 0x1B, 0x1C,
                    0x80, 0x7F, 0x49, 0x4E, 0x46, 0x4F, 0x01])
IDENTIFY_REPLY = b"I10078\r"
INFO_REPLY = b"V01.20.00" + b"\x00\x00\x00" + INFO_BLOCK       # 31 bytes
INTERFACE_REPLY = b"E" + b"\x00" * 9 + b"2" + b"\r"             # interface byte '2' at 10
ACK, RETRY1, RETRY2, RESTART, ABORT = b"\x06\x00", b"\x15\x01", b"\x15\x02", b"\x15\x03", b"\x15\x04"


def word(n):
    return struct.pack(">H", n)


def loader_entry():
    frame = bytes([0x1C, 0x4D, 0xC7]) + INFO_BLOCK
    x = 0
    for b in frame:
        x ^= b
    return frame + bytes([x])


def data_frame(block, payload):
    frame = bytes([0x01, block >> 8, block & 0xFF]) + payload.ljust(1020, b"\xff")
    return frame + bytes([(-sum(frame)) & 0xFF])


def sb(option, payload):
    return bytes([IAC, SB, option]) + payload.replace(b"\xff", b"\xff\xff") + bytes([IAC, SE])


def telnet():
    negotiation = bytes([IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, COMPORT, IAC, DO, SGA,
                         IAC, WONT, 1, IAC, DONT, 1])
    baud = sb(COMPORT, bytes([101]) + struct.pack(">I", 9600))
    modem = sb(COMPORT, bytes([107, 0x30])) + sb(COMPORT, bytes([106, 0x60]))
    purge = sb(COMPORT, bytes([112, 3]))
    data = b"\x01\x02\xff\xff\x03" + IDENTIFY_REPLY + b"\xff\xff" + ACK
    return {
        "negotiation": b"\x00" + negotiation,
        "set-baud-reply": b"\x05" + baud,
        "modem-and-line-state": b"\x11" + modem + purge,
        "iac-iac-in-data": b"\x23" + data + bytes([IAC, 241]) + INFO_REPLY.replace(b"\xff", b"\xff\xff"),
        "cut-mid-subnegotiation": b"\x42" + ACK + bytes([IAC, SB, COMPORT, 1, 0, 0]),
        # A peer that runs a sub-negotiation past the decoder's limit, then carries on.
        "overlong-subnegotiation": b"\x09" + sb(COMPORT, bytes([101]) + b"\x00" * 1030) + ACK,
        "text-cr-nul": b"\x07" + b"V01\r\x0020\r\n" + bytes([IAC, SE, IAC, IAC, SB, IAC, SE]),
    }


def burst_piece(silence, length):
    """One piece: `silence` of 140..160 ms in the short form, any other in the long one."""
    if 140 <= silence <= 160:
        return bytes([silence - 140]) + word(length - 1)
    return bytes([0x80]) + word(silence) + word(length - 1)


def burst():
    return {
        "identify-reply": bytes([0]) + word(200) + burst_piece(1000, len(IDENTIFY_REPLY)),
        "info-then-ack": bytes([0]) + word(400) + burst_piece(500, 31) + burst_piece(300, 2),
        "reply-split-at-151ms": bytes([0]) + word(0) + burst_piece(40 + 100, 20)
        + burst_piece(151, 11) + burst_piece(150, 3),
        "flood-past-1200": bytes([0]) + word(0) + b"".join(burst_piece(145, 600) for _ in range(5)),
        "failure-mid-burst": bytes([1]) + word(100) + burst_piece(2000, 1024) + burst_piece(10, 5),
        "wake-after-silence": bytes([2]) + word(399) + burst_piece(1300, 1200) + burst_piece(0, 1),
    }


def reply(when_30ms, content):
    """A wait's answer: raw bytes of up to 41 (case 10 of the reply kinds)."""
    assert 1 <= len(content) <= 41
    return bytes([when_30ms, 10, len(content) - 1]) + content


def code(when, index):
    return bytes([when, 7, index])


def info(when, content):
    return bytes([when, 8]) + content.ljust(31, b"\x00")[:31]


def loader(when, answer):
    return bytes([when, {ACK: 0, RETRY1: 1, RETRY2: 2, RESTART: 3, ABORT: 4}[answer]])


SILENCE = b"\xf0"


def transfer(length, seed=7):
    return bytes([4]) + word(length) + bytes([seed])


def exchange():
    start = word(0)
    le_he, lp = b"\x00", b"\x01"
    identify = bytes([0, 0, 0xFF])
    retry_identify = bytes([0, 1, 0xFF])
    return {
        "identify-le-he": start + le_he + identify + code(2, 0) + code(2, 0) + info(3, INFO_REPLY),
        "identify-lp-nine-character-version": start + lp + identify + SILENCE + code(1, 5)
        + info(1, b"V02.00.05X" + b"\x00\x00" + INFO_BLOCK),
        "retry-drain": start + le_he + retry_identify + SILENCE + reply(1, b"late")
        + reply(2, IDENTIFY_REPLY) + SILENCE,
        "interface-presence-entry": start + le_he + bytes([1]) + reply(1, INTERFACE_REPLY)
        + bytes([2]) + reply(1, INFO_REPLY) + bytes([3]) + loader(1, ACK),
        "transfer-three-blocks": start + le_he + transfer(3 * 1020) + loader(0, ACK)
        + loader(1, ACK) * 3 + loader(1, ACK),
        "transfer-refusals": word(0xFFFF) + le_he + transfer(1500) + loader(0, RETRY2)
        + loader(0, ACK) + loader(1, RETRY1) + loader(1, ACK) + loader(1, RESTART)
        + loader(1, ACK) + loader(1, RETRY2) + loader(1, ABORT),
        "transfer-end-refused": start + le_he + transfer(3) + loader(0, ACK) + loader(1, ACK)
        + loader(1, ABORT),
        "transfer-silent-after-header": start + le_he + transfer(2041) + loader(0, ACK) + SILENCE,
    }


def sim_frames():
    # Profile: interface '1', powered, no delay; no faults; clock at 0.
    profile = bytes([0, 1, 0, 0]) + word(0)
    identify, info_cmd, interface_cmd, entry, follow = b"\x01", b"\x02", b"\x03", b"\x04", b"\x05"
    header = bytes([7, 1]) + word(0x1234)
    block0 = bytes([8, 0, 0x41])
    end = b"\x09"
    wait = bytes([10]) + word(300)
    raw = bytes([0, len(IDENTIFY_REPLY) - 1]) + IDENTIFY_REPLY
    return {
        "firmware-commands": profile + identify + wait + info_cmd + wait + interface_cmd + wait,
        "whole-update": profile + identify + info_cmd + entry + follow + header + wait + block0
        + wait + end + wait,
        "raw-bytes-and-noise": profile + raw + bytes([6, 2]) + raw + bytes([13]) + raw,
        "faults-split-and-refusal": bytes([0, 1, 1, 0x3F, 1, 0, 0, 0, 1, 0]) + word(0)
        + identify + wait + identify + wait + entry + follow + header + block0 + wait
        + bytes([8 | 0x40, 0]) + word(500) + bytes([0x42]) + word(1200) + wait,
        "power-cycle-in-loader": profile + entry + follow + header + bytes([12 | 0x80]) + wait
        + bytes([12]) + identify + wait + b"\x0b",
    }


def sim_options():
    return {
        "profile": args("--port", "0", "--model", "10079", "--firmware-version", "01.20.00",
                        "--interface", "2", "--baud", "9600", "--reply-delay", "40"),
        "faults": args("--silent-first-identify", "--nak-header", "2", "--nak-block", "3:1:2",
                       "--garbage-reply=block:2:3", "--split-reply", "info", "--split-pause=300"),
        "power": args("--start-off", "--power-on-at", "1000", "--power-off-at=5000",
                      "--drop-at-block", "4", "--quit-at", "60000"),
        "info-block": args("--info-block", "53 49 4D 33 33 30 00 FF 0D 0A 1B 1C 80 7F 49 4E 46 4F 01"),
        "refused": args("--nak-block", "1:9", "--port", "70000", "--help=yes", "--model"),
        # Read as a queue file's text as well: comments, blanks, a CR LF, and a line refused.
        "queue": b"# a day\n\n--updated-version 01.21.04 --nak-block 5:2\r\n"
                 b"\t--unknown-model --no-update-expected\n--drop-at-block 3\n--port 4000\n",
    }


def args(*a):
    return b"\x00".join(x.encode() for x in a)


def port_grammar():
    return {
        "com-and-device": args("--port", "com3", "--port=/dev/ttyUSB0", "--port",
                               "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "--yes"),
        "network-urls": args("--port", "rfc2217://192.168.0.40:4000", "--port",
                             "rfc2217://[fe80::1%25eth0]:2217", "--port=rfc2217://Printer-3.lan:7000",
                             "--json"),
        "mapped-ipv6": args("--port", "rfc2217://[::ffff:10.0.0.7]:23", "--port",
                            "rfc2217://[0:0:0:0:0:0:0:1]:65535", "--speed", "115200"),
        "refused": args("--port", "COM9", "--port", "rfc2217://1.2.3:80", "--port",
                        "rfc2217://host:0", "--port", "ttyUSB0", "--port", "COM1", "--port", "com1"),
        "repeated-and-verify": args("--port", "rfc2217://a:1", "--port", "rfc2217://a:1",
                                    "--verify=600", "--log", "/tmp/x.jsonl", "--list-ports"),
        "ipv4-spellings": args("--port", "rfc2217://127.0.0.1:4101", "--port",
                               "rfc2217://0x7f.0.0.1:4101", "--port", "rfc2217://0x7F.1:4101",
                               "--port", "rfc2217://0177.0.0.1:4101", "--port",
                               "rfc2217://beef.local:80"),
    }


def entry(number, content, link=False):
    """One ports entry: com<number> (1 to 8), a file or a link to `content`."""
    pick = (number - 1) | (0x80 if link else 0)
    return bytes([pick, len(content)]) + content


def ports_entry():
    return {
        "network-file": entry(1, b"rfc2217://192.168.0.40:4000\n"),
        "crlf-and-more-lines": entry(2, b"rfc2217://[::1]:2217\r\nsecond line\n"),
        "links": entry(1, b"/dev/null", link=True) + entry(4, b"../../dev/ttyUSB0", link=True),
        "bad-entries": entry(3, b"tcp://host:1\n") + entry(5, b"rfc2217://host:99999")
        + bytes([9, 3]) + b"abc" + entry(8, b"\n"),
        "long-first-line": entry(6, b"rfc2217://" + b"a" * 240),
    }


def holders_input(lock, comm=b"", process=b"", link=b""):
    return b"".join(bytes([len(x)]) + x for x in (lock, comm, process, link))


def port_holders():
    return {
        "pid-one": holders_input(b"         1\n", b"minicom\n", b"4242", b"/dev/null"),
        "pid-with-name-and-user": holders_input(b"1 minicom root\n", b"\x1b]0;x\x07cu\n"),
        "ended-process": holders_input(b"2147483646\n", b"gone\n", b"77", b"/dev/zero"),
        "not-a-pid": holders_input(b"  -12\n", b"", b"self", b"pipe:[123]"),
        "eleven-digits": holders_input(b"00000000001\n", b"x" * 70, b"99999999999999999999",
                                       b"/dev/null"),
    }


def json_quoted():
    return {
        "plain": b"V01.20.00 SIM330",
        "quotes-and-controls": b'say "hi"\\ \t\r\n\x00\x1f\x7f',
        "separators": "NEL\u0085 LS\u2028 PS\u2029 RLO\u202e ZW\u200b".encode(),
        "invalid-utf8": b"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x80 \xff ok \xc3\xa9",
        "wide-and-emoji": "impressora 打印机 \U0001F5A8".encode(),
    }


def terminal_text():
    return {
        "escape-sequences": b"\x0c" + b"\x1b]0;title\x07\x1b[2J\x9b31m\xc2\x9b",
        "lines": b"\x80" + b"first\nsecond\r\n\\x41 not an escape",
        "bidi-and-invisible": b"\x14" + "abc\u202edcb\u2066x\u2069\u200b\ufeff".encode(),
        "wide-and-combining": b"\x09" + "名前 e\u0301 \U0001F600 fim".encode(),
        "invalid-utf8": b"\x06" + b"\xe2\x82 \xf0\x9f\x98 \xed\xb0\x80 \xc1\xbf",
    }


def main():
    for target, seeds in {
        "fuzz_telnet_decoder": telnet(),
        "fuzz_burst_framer": burst(),
        "fuzz_printer_exchange": exchange(),
        "fuzz_sim_frames": sim_frames(),
        "fuzz_sim_options": sim_options(),
        "fuzz_port_grammar": port_grammar(),
        "fuzz_ports_entry": ports_entry(),
        "fuzz_port_holders": port_holders(),
        "fuzz_json_quoted": json_quoted(),
        "fuzz_terminal_text": terminal_text(),
    }.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, "seed-" + name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
