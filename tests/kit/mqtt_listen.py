#!/usr/bin/python3
"""Subscribes to a topic filter on a broker with paho (a client nobody here
wrote) and prints every message as one line, flushed at once:

    <topic> TAB <retain 0|1> TAB <key>=<value> TAB <key>=<value> ...

for a JSON object (read by python's json module: a payload that is not
valid JSON shows as one field "!=<payload>"), or <topic> TAB <retain> TAB
=<payload> for any other payload. Strings as they are, other values as
JSON; TAB, LF, CR and backslash escaped as \\t \\n \\r \\\\. A line "#subscribed"
follows the broker's acknowledgement of the subscription.

usage: mqtt_listen.py HOST PORT FILTER [CLIENT_ID]
With CLIENT_ID the session is persistent (clean session off, QoS 1): what
the broker holds for it while it is away comes when it is back. A login
comes from the environment: TRELK_MQTT_USER and TRELK_MQTT_PASSWORD; with
TRELK_MQTT_CA the connection is TLS, the broker's certificate checked
against that CA and the host name.
"""
import json
import os
import sys

import paho.mqtt.client as mqtt


def escape(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


def fields(payload):
    try:
        text = payload.decode("utf-8")
    except UnicodeDecodeError:
        return ["!=" + escape(payload.decode("utf-8", "replace"))]
    if not text.startswith("{"):
        return ["=" + escape(text)]
    try:
        obj = json.loads(text)
    except ValueError:
        return ["!=" + escape(text)]
    out = []
    for key, value in obj.items():
        shown = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)
        out.append(escape(key) + "=" + escape(shown))
    return out


def main():
    host, port, topic = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    client_id = sys.argv[4] if len(sys.argv) > 4 else ""
    client = mqtt.Client(client_id=client_id, clean_session=not client_id)

    def on_connect(c, userdata, flags, rc):
        if rc == 0:
            c.subscribe(topic, qos=1)

    def on_subscribe(c, userdata, mid, granted):
        print("#subscribed", flush=True)

    def on_message(c, userdata, m):
        line = "\t".join([m.topic, "1" if m.retain else "0"] + fields(m.payload))
        print(line, flush=True)

    if os.environ.get("TRELK_MQTT_USER"):
        client.username_pw_set(os.environ["TRELK_MQTT_USER"], os.environ.get("TRELK_MQTT_PASSWORD"))
    if os.environ.get("TRELK_MQTT_CA"):
        client.tls_set(ca_certs=os.environ["TRELK_MQTT_CA"])
    client.on_connect = on_connect
    client.on_subscribe = on_subscribe
    client.on_message = on_message
    client.reconnect_delay_set(min_delay=1, max_delay=1)
    client.connect(host, port, keepalive=10)
    client.loop_forever(retry_first_connection=True)


if __name__ == "__main__":
    main()
