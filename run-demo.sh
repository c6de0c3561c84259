#!/usr/bin/env bash
# Installs what is missing, builds the library, the stand-in data server and the
# sample installer package demo/OrvellaDemo.wxs, and runs the package through
# Wine's msiexec against a fake local installation: installed with the stand-in
# server listening (on-line), uninstalled (its last action closes the server's
# indicator, which ends the stand-in), installed again with the server stopped
# (off-line). Prints what our actions logged, the properties the queries set,
# what the server, the registry and the configuration files then hold. Fails
# when a run fails. No password is given, stored or printed.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
ov_build OrvellaDemo
ov_fresh_prefix
ov_demo_server_pid=
ov_demo_end() {
    [ -n "$ov_demo_server_pid" ] && kill "$ov_demo_server_pid" 2>/dev/null || true
    ov_stop_wine
}
trap ov_demo_end EXIT

root=$WINEPREFIX/drive_c/Orvella
logs=$OV_BUILD/demo-logs
rm -rf "$logs" && mkdir -p "$logs" "$root/Data/demo"

# The package's own actions, as its log names them.
ov_demo_actions='Query[A-Za-z]+|(Set)?(Un)?Register(Server|Client)Dbs?|(Set)?ClientLogon|CloseServerIndicator'

step() { printf '\n== %s\n' "$*"; }

# The fake installation: the stand-in as the server's program, the stand-in
# client, the server's configuration with its port, the install key and an
# example ODBC driver for the data source.
cp "$OV_BUILD/OrvellaServer.exe" "$OV_BUILD/Orvella.exe" "$root/"
printf '<?xml version="1.0" encoding="windows-1251"?>\r\n<config port="3060"/>\r\n' >"$root/OrvellaServer.cfg"
wine reg add 'HKLM\Software\Kestrava\Orvella\Install' /v RootFolder /d 'C:\Orvella' /f >/dev/null 2>&1
wine reg add 'HKLM\SOFTWARE\ODBC\ODBCINST.INI\ODBC Drivers' /v 'Orvella ODBC' /d Installed /f >/dev/null 2>&1
wine reg add 'HKLM\SOFTWARE\ODBC\ODBCINST.INI\Orvella ODBC' /v Driver /d 'C:\windows\system32\orvodbc.dll' /f >/dev/null 2>&1
wine reg add 'HKLM\SOFTWARE\ODBC\ODBCINST.INI\Orvella ODBC' /v Setup /d 'C:\windows\system32\orvodbc.dll' /f >/dev/null 2>&1

start_server() {
    wine 'C:\Orvella\OrvellaServer.exe' --port 3060 --state 'C:\Orvella\standin-state.txt' \
        --journal 'C:\Orvella\standin-journal.txt' >/dev/null 2>&1 &
    ov_demo_server_pid=$!
    for _ in $(seq 100); do
        (exec 3<>/dev/tcp/127.0.0.1/3060) 2>/dev/null && return 0
        sleep 0.1
    done
    echo "the stand-in server did not come to listen on port 3060" >&2
    exit 1
}

# One msiexec run; its verbose log kept, our actions' lines and the queries'
# properties shown. A failed run fails the demonstration.
msi() {
    local what=$1 log=$logs/$2.log
    shift 2
    step "msiexec $* ($what)"
    local rc=0
    wine msiexec "$@" /qn /l*v "$(winepath -w "$log")" >/dev/null 2>&1 || rc=$?
    # The log is in the installer's code page; our actions' lines, then the
    # properties as the installer held them at the end.
    iconv -f cp1251 -t utf-8 "$log" | tr -d '\r' |
        grep -E ": ($ov_demo_actions)\.|Action: MSI" || true
    iconv -f cp1251 -t utf-8 "$log" | tr -d '\r' | grep -E '^Property\(S\): Orvella[A-Za-z]+ = ' || true
    if [ "$rc" != 0 ]; then
        echo "msiexec failed with exit code $rc; the log is $log" >&2
        exit 1
    fi
}

show() {
    step "$1"
    # The files are in Windows-1251, as the server and the client keep them.
    if [ -f "$2" ]; then iconv -f cp1251 -t utf-8 "$2" | tr -d '\r'; echo; else echo "(no file)"; fi
}

show_dsn() {
    step "the data source OrvellaDemo, as reg query shows it"
    local out
    if out=$(wine reg query 'HKLM\SOFTWARE\ODBC\ODBC.INI\OrvellaDemo' 2>/dev/null); then
        echo "$out" | tr -d '\r'
    else
        echo "(none)"
    fi
}

# The client's configuration: the install folder's, else all users'.
show_client() {
    local common=$WINEPREFIX/drive_c/ProgramData/Kestrava/Orvella/Orvella.cfg
    if [ -f "$root/Orvella.cfg" ]; then show "Orvella.cfg" "$root/Orvella.cfg"; else show "Orvella.cfg (all users')" "$common"; fi
}

package=$(winepath -w "$OV_BUILD/OrvellaDemo.msi")

step "install with the server running (on-line)"
start_server
msi "on-line" install-online /i "$package"
show "the stand-in's state" "$root/standin-state.txt"
show "the stand-in's journal" "$root/standin-journal.txt"
show_dsn
show_client

step "uninstall (the server's indicator is closed last)"
msi "on-line" uninstall /x "$package"
for _ in $(seq 100); do
    kill -0 "$ov_demo_server_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$ov_demo_server_pid" 2>/dev/null; then
    echo "the stand-in server still runs after the uninstall" >&2
    exit 1
fi
ov_demo_server_pid=
echo "the stand-in server has ended"
show "the stand-in's state" "$root/standin-state.txt"
show "the stand-in's journal" "$root/standin-journal.txt"
show_dsn
show_client

step "install with the server stopped (off-line)"
msi "off-line" install-offline /i "$package"
show "OrvellaServer.cfg with its startup entry" "$root/OrvellaServer.cfg"
show_dsn
show_client
