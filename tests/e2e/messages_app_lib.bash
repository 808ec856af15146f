# Helpers of messages_app.sh (sourced after lib.sh).
#   app_settings HOST JSON        write HOST's settings document before start
#   app_start HOST LABEL          start flicklet on HOST (log in $E2E_WORK/LABEL.log)
#   app_seam HOST METHOD ARGS...  call the program's test seam on HOST's session bus
#   app_seam_string HOST METHOD   the string a seam method returns, unquoted
#   app_seam_strings HOST METHOD  the strings of an array a seam method returns, one a line
#   app_log_count LABEL REGEX     how many lines of LABEL's log match REGEX
#   app_up_alex_and_bea           two hosts: host_a/addr_a publishing as "Alex", host_b/addr_b
#                                 as "Bea", settings_b the path of B's settings document
#   app_wait_for_peers HOST_A HOST_B  both started ("a", "b"), each in the other's list
#                                 (as "Alex" and "Bea") and resolved by address
#   app_bus HOST MODE             a stand-in for logind or a notification server (below)
#   app_notifications HOST LABEL  the notification stand-in on HOST, in the background

app_settings() { e2e_settings "$@"; }

app_start() { e2e_start_flicklet "$@"; }

app_seam() { e2e_seam "$@"; }

# dbus-send prints a string reply as `   string "TEXT"`, a multi-line TEXT over
# several lines; this gives TEXT back as it was.
app_seam_string() {
  app_seam "$@" | sed '1d' | sed -e '1s/^ *string "//' -e '$s/"$//'
}

app_seam_strings() {
  app_seam "$@" | sed -n 's/^ *string "\(.*\)"$/\1/p'
}

app_log_count() { grep -ac -- "$2" "$E2E_WORK/$1.log" 2>/dev/null; }

app_up_alex_and_bea() {
  e2e_up 2
  host_a=${E2E_HOSTS[0]}
  host_b=${E2E_HOSTS[1]}
  addr_a=$(e2e_addr "$host_a")
  addr_b=$(e2e_addr "$host_b")
  app_settings "$host_a" '{"customPublishName": "Alex", "first_run": true}'
  app_settings "$host_b" '{"customPublishName": "Bea", "first_run": true}'
  settings_b=$(e2e_exec "$host_b" sh -c 'echo "$XDG_CONFIG_HOME"')/Flicklet/settings.json
}

app_lists() { app_seam_strings "$1" Destinations | grep -q "^$2\.local,$3,"; }

# Each must know the other's version: it picks the line forms, and receipts
# go only to peers that take them.
app_wait_for_peers() {
  local host_a=$1 host_b=$2 label addr_a addr_b
  addr_a=$(e2e_addr "$host_a")
  addr_b=$(e2e_addr "$host_b")
  for label in a b; do
    e2e_wait_until 15 "flicklet $label started" grep -aq 'Flicklet 6.41 started' "$E2E_WORK/$label.log"
  done
  e2e_wait_until 15 "B in A's list" app_lists "$host_a" "$host_b" Bea
  e2e_wait_until 15 "A in B's list" app_lists "$host_b" "$host_a" Alex
  e2e_wait_until 15 "A resolving B" grep -aq "resolved ipv4: $addr_b" "$E2E_WORK/a.log"
  e2e_wait_until 15 "B resolving A" grep -aq "resolved ipv4: $addr_a" "$E2E_WORK/b.log"
}

# A minimal client of the bus protocol (python3 without D-Bus bindings):
#   app_bus HOST wake           own org.freedesktop.login1 on HOST's system bus and emit
#                               PrepareForSleep(false) from it, as logind does on resume
#                               (dbus-send cannot own a name, and the program takes the
#                               signal only from the owner of that name)
#   app_bus HOST notifications  own org.freedesktop.Notifications on HOST's session bus
#                               and print the summary of every Notify, one a line
#                               (\n inside a summary printed as \n); replaces the shell
#                               it runs in and serves until killed: see app_notifications
app_bus() {
  local host=$1 mode=$2 program
  program=$(cat <<'PY'
import os, socket, struct, sys, time

mode = sys.argv[1]  # python3 -c PROGRAM MODE
address = os.environ["DBUS_SYSTEM_BUS_ADDRESS" if mode == "wake" else "DBUS_SESSION_BUS_ADDRESS"]
path = dict(p.split("=", 1) for p in address.split(":", 1)[1].split(","))["path"]
sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.settimeout(10)
sock.connect(path)
sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
if not sock.recv(4096).startswith(b"OK "):
    sys.exit("the bus refused EXTERNAL authentication")
sock.sendall(b"BEGIN\r\n")
serial = 0


def pad(buf, n):
    buf += b"\0" * (-len(buf) % n)


def put_string(buf, text):
    pad(buf, 4)
    data = text.encode()
    buf += struct.pack("<I", len(data)) + data + b"\0"


def message(kind, fields, signature="", body=b""):
    """fields: (code, type, value), type s, o or u; every header field starts
    8-aligned and the array starts at offset 16, so offsets in it match the
    message's own."""
    global serial
    serial += 1
    array = bytearray()
    if signature:
        fields = fields + [(8, "g", signature)]
    for code, typ, value in fields:
        pad(array, 8)
        array += bytes([code, 1]) + typ.encode() + b"\0"
        if typ == "g":
            array += bytes([len(value)]) + value.encode() + b"\0"
        elif typ == "u":
            pad(array, 4)
            array += struct.pack("<I", value)
        else:
            put_string(array, value)
    head = bytearray(b"l" + bytes([kind, 0, 1]) + struct.pack("<III", len(body), serial, len(array)))
    head += array
    pad(head, 8)
    sock.sendall(bytes(head) + body)
    return serial


def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            sys.exit("the bus closed the connection")
        data += chunk
    return data


def get_string(data, i):
    i += -i % 4
    (n,) = struct.unpack("<I", data[i:i + 4])
    return data[i + 4:i + 4 + n].decode(errors="replace"), i + 4 + n + 1


def read_message():
    """(kind, serial, header fields by code, body)"""
    fixed = read_exact(16)
    body_len, msg_serial, array_len = struct.unpack("<III", fixed[4:16])
    array = read_exact(array_len + (-(16 + array_len) % 8))[:array_len]
    body = read_exact(body_len)
    fields = {}
    i = 0
    while i < len(array):
        i += -i % 8
        code, sig_len = array[i], array[i + 1]
        typ = array[i + 2:i + 2 + sig_len].decode()
        i += 3 + sig_len
        if typ in ("s", "o"):
            fields[code], i = get_string(array, i)
        elif typ == "g":
            fields[code] = array[i + 1:i + 1 + array[i]].decode()
            i += 1 + array[i] + 1
        elif typ == "u":
            i += -i % 4
            (fields[code],) = struct.unpack("<I", array[i:i + 4])
            i += 4
        else:
            sys.exit("unexpected header field type " + typ)
    return fixed[1], msg_serial, fields, body


def call_bus(member, signature="", body=b""):
    sent = message(1, [(1, "o", "/org/freedesktop/DBus"), (2, "s", "org.freedesktop.DBus"),
                       (3, "s", member), (6, "s", "org.freedesktop.DBus")], signature, body)
    while True:
        kind, _, fields, reply = read_message()
        if fields.get(5) == sent:
            if kind != 2:
                sys.exit(member + " failed")
            return reply


def own(name):
    request = bytearray()
    put_string(request, name)
    pad(request, 4)
    request += struct.pack("<I", 4)  # DBUS_NAME_FLAG_DO_NOT_QUEUE
    if struct.unpack("<I", call_bus("RequestName", "su", bytes(request))[:4])[0] != 1:
        sys.exit("could not become the primary owner of " + name)


call_bus("Hello")
if mode == "wake":
    own("org.freedesktop.login1")
    message(4, [(1, "o", "/org/freedesktop/login1"), (2, "s", "org.freedesktop.login1.Manager"),
                (3, "s", "PrepareForSleep")], "b", struct.pack("<I", 0))
    # A round trip to the bus: the signal has been routed once the answer is here.
    call_bus("GetId")
    time.sleep(0.5)
    print("PrepareForSleep(false) sent as org.freedesktop.login1")
    sys.exit(0)

own("org.freedesktop.Notifications")
print("serving org.freedesktop.Notifications")
sock.settimeout(None)
next_id = 0
while True:
    kind, msg_serial, fields, body = read_message()
    if kind != 1:
        continue
    back = [(5, "u", msg_serial), (6, "s", fields.get(7, ""))]
    member = fields.get(3)
    if member == "Notify":
        # susssasa{sv}i: application, replaces id, icon, summary, ...
        _, i = get_string(body, 0)
        i += -i % 4
        _, i = get_string(body, i + 4)
        summary, _ = get_string(body, i)
        print("Notify: " + summary.replace("\n", "\\n"))
        next_id += 1
        message(2, back, "u", struct.pack("<I", next_id))
    elif member == "GetCapabilities":
        message(2, back, "as", struct.pack("<I", 0))
    else:
        error = bytearray()
        put_string(error, "not served by this stand-in")
        message(3, back + [(4, "s", "org.freedesktop.DBus.Error.UnknownMethod")], "s", bytes(error))
PY
  )
  if [[ $mode == notifications ]]; then
    exec "$E2E_TESTHOSTS" exec "$host" python3 -u -c "$program" "$mode"
  fi
  timeout 20 "$E2E_TESTHOSTS" exec "$host" python3 -u -c "$program" "$mode"
}

# A notification server on HOST's session bus in the background, its log in
# $E2E_WORK/LABEL.log, stopped on exit like the other background processes.
app_notifications() {
  local host=$1 label=$2
  app_bus "$host" notifications </dev/null >"$E2E_WORK/$label.log" 2>&1 &
  # shellcheck disable=SC2034 # read by lib.sh on exit
  E2E_BG[$label]=$!
  e2e_wait_until 10 "the notification server on $host" grep -q '^serving' "$E2E_WORK/$label.log"
}
