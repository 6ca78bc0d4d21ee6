# Shared parts of the test services, sourced by test-services-session (one set for a whole
# run) and with-own-test-services (a set for one test). Not meant to be run.
#
# The caller sets: me (name for messages), tmp (a private 0700 folder), logs (a folder inside
# it), and optionally daemon_prefix (a command the daemons are started under). A service that
# does not start ends the caller with status 125.
# shellcheck shell=bash disable=SC2154  # me, tmp and logs come from the caller

daemon_prefix=(${daemon_prefix[@]+"${daemon_prefix[@]}"})
keyring_pid=
pulse_pid=
bus_pid=

# fail SERVICE TRIED LOG MESSAGE
fail() {
    {
        echo "$me: $1 failed to start: $4"
        echo "  tried: $2"
        if [ -s "$3" ]; then
            echo "  last lines of $(basename "$3"):"
            tail -n 20 "$3" | sed 's/^/    /'
        fi
    } >&2
    exit 125
}

# Daemons (and anything D-Bus activates) get a home inside the temporary folder, so nothing
# reads or writes the real one.
services_make_folders() {
    mkdir -m 0700 "$tmp"/{runtime,home,data,config,cache,pulse,pulse/state,pulse/config}
    daemon_env=(
        HOME="$tmp/home"
        XDG_DATA_HOME="$tmp/data"
        XDG_CONFIG_HOME="$tmp/config"
        XDG_CACHE_HOME="$tmp/cache"
        XDG_RUNTIME_DIR="$tmp/runtime"
    )
}

# services_write_bus_config FILE LISTEN_DIR [servicedirs]: a session bus whose socket stays in
# LISTEN_DIR; with "servicedirs" it also activates the desktop's installed services.
services_write_bus_config() {
    local servicedirs=
    [ "${3:-}" = servicedirs ] && servicedirs="  <standard_session_servicedirs/>"
    cat >"$1" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$2</listen>
  <auth>EXTERNAL</auth>
$servicedirs
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}

# A private session bus without activation; exports DBUS_SESSION_BUS_ADDRESS.
services_start_bus() {
    local bus_log=$logs/dbus-daemon.log address='' try
    mkdir -m 0700 "$tmp/dbus"
    services_write_bus_config "$tmp/dbus/session.conf" "$tmp/dbus"
    local bus_cmd=(dbus-daemon --config-file="$tmp/dbus/session.conf" --nofork --print-address=3)
    : >"$tmp/dbus/address"
    "${daemon_prefix[@]}" "${bus_cmd[@]}" 3>"$tmp/dbus/address" </dev/null >"$bus_log" 2>&1 &
    bus_pid=$!
    for ((try = 0; try < 100; ++try)); do
        kill -0 "$bus_pid" 2>/dev/null || fail "D-Bus session bus" "${bus_cmd[*]}" "$bus_log" "the daemon exited"
        read -r address <"$tmp/dbus/address"
        [ -n "$address" ] && break
        sleep 0.05
    done
    [ -n "$address" ] || fail "D-Bus session bus" "${bus_cmd[*]}" "$bus_log" "no address within 5 s"
    export DBUS_SESSION_BUS_ADDRESS="$address"
}

# --- gnome-keyring Secret Service, on the current session bus ----------------------------

services_start_keyring() {
    local keyring_password=tallyhollow-test
    local keyring_log=$logs/gnome-keyring.log
    local keyring_cmd=(gnome-keyring-daemon --foreground --unlock --components=secrets
                       --control-directory="$tmp/runtime/keyring")
    # --unlock reads the login keyring password from stdin and creates the keyring with it
    # when none exists yet.
    printf '%s' "$keyring_password" \
        | env "${daemon_env[@]}" "${daemon_prefix[@]}" "${keyring_cmd[@]}" >"$keyring_log" 2>&1 &
    keyring_pid=$!

    local owner='' try
    for ((try = 0; try < 100; ++try)); do
        kill -0 "$keyring_pid" 2>/dev/null \
            || fail "gnome-keyring (Secret Service)" "${keyring_cmd[*]}" "$keyring_log" "the daemon exited"
        owner=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
                    /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
                    string:org.freedesktop.secrets 2>/dev/null | awk '{ print $2 }')
        [ -n "$owner" ] && break
        sleep 0.1
    done
    [ -n "$owner" ] \
        || fail "gnome-keyring (Secret Service)" "${keyring_cmd[*]}" "$keyring_log" \
            "org.freedesktop.secrets did not appear on the session bus within 10 s"
    [ "$owner" = "$keyring_pid" ] \
        || fail "gnome-keyring (Secret Service)" "${keyring_cmd[*]}" "$keyring_log" \
            "org.freedesktop.secrets is owned by pid $owner, not by the daemon started here ($keyring_pid)"

    # A locked collection would make secret-tool wait for a prompt, hence timeout.
    local probe_attrs=(service tallyhollow-probe account probe)
    local probe_tried="secret-tool store/lookup/clear ${probe_attrs[*]}" got
    printf '%s' probe-secret | timeout 10 secret-tool store --label=probe "${probe_attrs[@]}" >>"$keyring_log" 2>&1 \
        || fail "gnome-keyring (Secret Service)" "$probe_tried" "$keyring_log" "storing a probe secret failed"
    got=$(timeout 10 secret-tool lookup "${probe_attrs[@]}" 2>>"$keyring_log")
    [ "$got" = probe-secret ] \
        || fail "gnome-keyring (Secret Service)" "$probe_tried" "$keyring_log" "looking up the probe secret returned '$got'"
    timeout 10 secret-tool clear "${probe_attrs[@]}" >>"$keyring_log" 2>&1 \
        || fail "gnome-keyring (Secret Service)" "$probe_tried" "$keyring_log" "clearing the probe secret failed"
    if timeout 10 secret-tool lookup "${probe_attrs[@]}" >/dev/null 2>&1; then
        fail "gnome-keyring (Secret Service)" "$probe_tried" "$keyring_log" "the probe secret is still there after clearing it"
    fi
    [ -f "$tmp/data/keyrings/login.keyring" ] \
        || fail "gnome-keyring (Secret Service)" "${keyring_cmd[*]}" "$keyring_log" \
            "no login keyring in $tmp/data/keyrings"
}

# --- PulseAudio: null sinks "speakers" and "voice", "clockedmic" on voice's clock, pipe
# source "mic" ---------------------------------------------------------------------------------

services_start_pulse() {
    local pulse_log=$logs/pulseaudio.log
    local pulse_socket=$tmp/pulse/native
    mic_pipe=$tmp/mic.pipe
    # Clients: no autospawn, and no cookie or client.conf from the real home.
    printf 'autospawn = no\n' >"$tmp/pulse/client.conf"
    local pulse_env=(
        PULSE_RUNTIME_PATH="$tmp/pulse"
        PULSE_STATE_PATH="$tmp/pulse/state"
        PULSE_CONFIG_PATH="$tmp/pulse/config"
        PULSE_COOKIE="$tmp/pulse/cookie"
        PULSE_CLIENTCONFIG="$tmp/pulse/client.conf"
    )
    local pulse_script=$tmp/pulse/daemon.pa
    # module-pipe-source creates the FIFO itself (it refuses an existing one) and opens it
    # read-write, so it does not wait for a writer.
    cat >"$pulse_script" <<EOF
load-module module-native-protocol-unix socket="$pulse_socket" auth-anonymous=1 auth-cookie-enabled=0
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=voice sink_properties=device.description=Voice
load-module module-remap-source source_name=clockedmic master=voice.monitor source_properties=device.description=Headset
load-module module-pipe-source source_name=mic file="$mic_pipe" format=s16le rate=16000 channels=1 source_properties=device.description=Microphone
set-default-sink speakers
set-default-source mic
EOF
    # Scheduled as a desktop's sound server is (real time for the device threads, a raised
    # priority for the rest), so that busy cores do not delay its timing answers more than a
    # user's; where it may not raise them it runs as before.
    local pulse_cmd=(pulseaudio -n -F "$pulse_script" --daemonize=no --exit-idle-time=-1 --disallow-exit
                     --use-pid-file=no --realtime=yes --high-priority=yes --log-target=stderr)
    env "${daemon_env[@]}" "${pulse_env[@]}" "${daemon_prefix[@]}" "${pulse_cmd[@]}" </dev/null >"$pulse_log" 2>&1 &
    pulse_pid=$!

    export "${pulse_env[@]}" PULSE_SERVER="unix:$pulse_socket"

    local up='' try
    for ((try = 0; try < 100; ++try)); do
        kill -0 "$pulse_pid" 2>/dev/null \
            || fail "PulseAudio" "${pulse_cmd[*]}" "$pulse_log" "the daemon exited"
        if timeout 5 pactl info >/dev/null 2>&1; then
            up=1
            break
        fi
        sleep 0.1
    done
    [ -n "$up" ] || fail "PulseAudio" "${pulse_cmd[*]}; pactl info" "$pulse_log" \
        "pactl info got no answer on $PULSE_SERVER within 10 s"
    local sinks sources
    sinks=$(timeout 5 pactl list short sinks 2>>"$pulse_log")
    sources=$(timeout 5 pactl list short sources 2>>"$pulse_log")
    awk '$2 == "speakers" { found = 1 } END { exit !found }' <<<"$sinks" \
        || fail "PulseAudio" "${pulse_cmd[*]}; pactl list short sinks" "$pulse_log" "no sink named speakers"
    awk '$2 == "mic" { found = 1 } END { exit !found }' <<<"$sources" \
        || fail "PulseAudio" "${pulse_cmd[*]}; pactl list short sources" "$pulse_log" "no source named mic"
    awk '$2 == "clockedmic" { found = 1 } END { exit !found }' <<<"$sources" \
        || fail "PulseAudio" "${pulse_cmd[*]}; pactl list short sources" "$pulse_log" "no source named clockedmic"
    [ -p "$mic_pipe" ] || fail "PulseAudio" "${pulse_cmd[*]}" "$pulse_log" "module-pipe-source made no FIFO at $mic_pipe"
    chmod 0600 "$mic_pipe"

    export TALLYHOLLOW_TEST_MIC_PIPE="$mic_pipe"
    export TALLYHOLLOW_TEST_SPEAKERS_SINK=speakers
    export TALLYHOLLOW_TEST_MIC_SOURCE=mic
    # A microphone on a sink's clock: what is played into "voice" is heard on "clockedmic".
    export TALLYHOLLOW_TEST_VOICE_SINK=voice
    export TALLYHOLLOW_TEST_CLOCKED_MIC_SOURCE=clockedmic
}

services_stop() {
    local pid try alive
    for pid in $pulse_pid $keyring_pid $bus_pid; do
        kill -TERM "$pid" 2>/dev/null
    done
    for ((try = 0; try < 30; ++try)); do
        alive=
        for pid in $pulse_pid $keyring_pid $bus_pid; do
            kill -0 "$pid" 2>/dev/null && alive=1
        done
        [ -z "$alive" ] && break
        sleep 0.1
    done
    for pid in $pulse_pid $keyring_pid $bus_pid; do
        kill -KILL "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    pulse_pid=
    keyring_pid=
    bus_pid=
}
