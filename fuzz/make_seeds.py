#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into fuzz/corpus/TARGET/ from
the frames, bodies, topics and addresses used by the unit tests. Run it again
when the tests gain new cases; inputs of past findings (crash-*, regression-*)
are left as they are."""
import hashlib
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
TESTS = ROOT / "tests"
CORPUS = ROOT / "fuzz" / "corpus"

# Driver order of fuzz/drivers.cpp, by the test folder holding its frames.
DRIVERS = ["orvex", "jiandarenke", "jiandarenke", "jiandarenke", "jiandarenke", "sutong", "delixi",
           "jala", "jala", "hongfa", "hongfa", "qicheng", "Imega", "maiduoqi", "dooya"]


def texts(pattern, *files):
    found = set()
    for f in files:
        for path in sorted(TESTS.glob(f)):
            found.update(re.findall(pattern, path.read_text(errors="replace")))
    return sorted(found)


def write(target, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / ("seed-" + hashlib.sha1(data).hexdigest()[:16])).write_bytes(data)


def inbound_seeds(bodies):
    """Each test body on each kind of topic, and bodies no test holds: large
    ones, deep ones and text that is not UTF-8."""
    topics = [b"/iot/input/gw1", b"/iot/output/gw1", b"/orvex/device/report/gw1/IotCfg", b"/iot/input/gw1/IotCtrl"]
    unknown = b"".join(b',"unknown%d":0' % k for k in range(20000))
    config = b",".join(b'{"id":%d,"vID":8,"pID":1,"name":"breaker %d","uri":"modbus://%d"}' % (k, k, k % 247 + 1)
                       for k in range(1, 2001))
    extra = [
        b'{"primative":"IotCtrl","id":1,"singlePhaseAS":{"switch":1}' + unknown + b"}",
        b'{"primative":"IotCfg","iots":[' + config + b"]}",
        b"[" * 20000 + b"]" * 20000,
        b'{"primative":"IotCfg","iots":[{"id":1,"vID":8,"pID":1,"name":"\xb6\xcf\xd6\xd0 \\ud800","uri":"modbus://1"}]}',
        b'{"primative":"TTMsg","id":1,"resIndex":1,"msg":"\\udc00\xff"}',
    ]
    for topic in topics:
        for body in [b.encode() for b in bodies] + extra:
            write("inbound_fuzz", topic + b"\n" + body)


def mqtt_codec_seeds():
    """Each packet of the codec tests (well-formed and malformed), and what a
    broker sends a subscriber in a row: CONNACK, SUBACK, a PUBLISH of each QoS
    with the acknowledgements around them, PINGRESP."""
    for packet in texts(r'"((?:[0-9a-f]{2} )*[0-9a-f]{2})"', "adapter/lib/mqtt/codec_test.cpp"):
        write("mqtt_codec_fuzz", bytes.fromhex(packet))
    session = ["20 02 00 00", "90 04 00 01 01 80", "32 0c 00 03 61 2f 62 00 05 7b 22 61 22 7d",
               "40 02 00 02", "34 09 00 03 61 2f 62 00 06 68 69", "62 02 00 06", "30 05 00 03 61 2f 62",
               "b0 02 00 03", "d0 00"]
    write("mqtt_codec_fuzz", bytes.fromhex(" ".join(session)))


def main():
    for old in CORPUS.glob("*/seed-*"):
        old.unlink()
    for topic in texts(r'"(/[^"\s]*)"', "adapter/lib/topic/*.cpp", "adapter/lib/mqtt/*.cpp"):
        write("topic_fuzz", topic.encode())
    bodies = texts(r'R"\((\{.*?\})\)"', "adapter/lib/orvex/*.cpp", "adapter/lib/protocol/*.cpp",
                   "iot/device/*.cpp")
    for kind in range(5):
        for body in bodies:
            write("record_fuzz", bytes([kind]) + body.encode())
    inbound_seeds(bodies)
    uris = texts(r'"([a-z]+://[^"]*)"', "adapter/lib/product/*.cpp", "iot/device/*/*.cpp")
    for number, uri in enumerate(uris):
        # Each address once, for drivers in turn, and for the meter, which
        # also reads its serial number.
        write("uri_fuzz", bytes([number % len(DRIVERS)]) + uri.encode())
        write("uri_fuzz", bytes([DRIVERS.index("delixi")]) + uri.encode())
    for index, folder in enumerate(DRIVERS):
        for frame in texts(r'"((?:[0-9a-f]{2}){4,})"', f"iot/device/{folder}/*.cpp"):
            for query in range(2):
                write("driver_fuzz", bytes([index, query, 1]) + bytes.fromhex(frame))
    meter = bytes.fromhex("129078563412")
    for frame in texts(r'"(fe(?:[0-9a-f]{2}){4,})"', "iot/device/delixi/*.cpp"):
        write("dlt645_fuzz", meter + bytes([0]) + bytes.fromhex(frame))
    mqtt_codec_seeds()


if __name__ == "__main__":
    main()
