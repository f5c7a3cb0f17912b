#!/usr/bin/env bash
# The real window running the setup job under Wine against nginx, driven with xdotool on
# the run's X display, in a Wine prefix of its own (a copy of the build's, which trusts the
# test CA):
#   1. window mode: the start button, then Escape while the package downloads (from a
#      throttled path): the window closes, exit 0, nothing printed, nothing installed;
#   2. window mode: a folder chosen in the picker (under which the start button's default
#      action is refused), the consent box off and on, the start button, the job to the
#      completion page (the closed download resumed), Escape and Alt+F4 ignored while
#      installing, "完成并关闭" clicked, exit 0, the client registered in the chosen folder;
#   3. update-helper mode, staged the way the client stages it: the job starts at once,
#      closing is refused while installing, the completion page closed with Alt+F4, exit 0,
#      the update registered;
#   4, 5. window mode with an older release, and the update helper asked for the installed
#      version: each already-current page announced, closed with Escape, exit 0;
#   6. the update helper against a release whose package (256 MB) fails verification: the
#      connecting, verifying and failure pages announced, the failure with an alert.
# Runs 2 and 6 get their manifest slowly (test_servers.py, .slow-manifest), so the connecting
# page stays until the probe has read it.
# Each run's WinEvents are logged by the accessibility probe (OUT/*-events.txt): every page's
# focus target says the page as it appears.
# While it installs, a session end is refused with the reason registered for it; while it
# downloads, it is not.
# The program's server address is built in (https://localhost:8443), so nginx listens there;
# when that port is taken the test is skipped. Each page passed is kept as a PNG in OUT.
#   window_job_test.sh SETUP-EXE RELEASE-TOOL-EXE HEADLESS-DRIVER-EXE END-SESSION-PROBE-EXE
#                      RELEASE-KEY-DIR TLS-DIR OUT ACCESSIBILITY-PROBE-EXE
set -u
exe=$1 tool=$2 driver=$3 probe=$4 keys=$5 tls=$6 out=$7 accessibility_probe=$8
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../../..
if [ -z "${MOLVANE_TEST_NGINX_URL:-}" ]; then
  [ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display (scripts/test provides one)"; exit 77; }
  if (exec 3<>/dev/tcp/127.0.0.1/8443) 2>/dev/null; then
    echo "SKIP: port 8443, the test build's server address, is taken by another program"; exit 77
  fi
  exec python3 "$root/release-core/tests/support/test_servers.py" --tls-dir "$tls" --port 8443 --timeout 280 \
    -- bash "$0" "$@"
fi
run=$root/cmake/wine-run
. "$here/window_driver.sh"
failures=0; passes=0; skips=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }
skip() { echo "SKIP: $*"; skips=$((skips + 1)); }
check() { local what=$1; shift; if "$@"; then pass; else fail "$what"; fi; }
rm -rf "$out" && mkdir -p "$out"

work=$(mktemp -d /tmp/molvane-window-job-XXXXXX)
base=${WINEPREFIX:-$root/build/wine}
export WINEPREFIX=$work/prefix
unset MOLVANE_WINE_WARM  # a new Wine session: wine-run starts its services first
app=
stop() {
  [ -z "$app" ] || kill "$app" 2>/dev/null
  /usr/lib/wine/wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap stop EXIT
cp -a "$base" "$WINEPREFIX"
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }
"$run" "$driver" --trust-ca "$(windows_path "$MOLVANE_TEST_CA")" || { fail "the test CA was not trusted"; exit 1; }
installed="$WINEPREFIX/drive_c/Program Files/MOLVANE"
# The folder chosen in the picker in run 2; the client goes to its MOLVANE folder.
chosen_windows='C:\Müller Éditions\Ærø ŁÓDŹ'
chosen="$WINEPREFIX/drive_c/Müller Éditions/Ærø ŁÓDŹ"
# No client and no data directory to begin with, whatever the build's prefix holds.
forget_registration
data_unix=$(data_directory_unix)
rm -rf "$installed" "$data_unix" "$WINEPREFIX/drive_c/Müller Éditions"
mkdir -p "$chosen"

# sign VERSION: the signature of the package of VERSION on the site, in the work folder.
sign() {
  minisign -S -s "$keys/release.key" -m "$site/MOLVANE-$1.exe" -x "$work/MOLVANE-$1.exe.minisig" \
    -t "$(printf 'version:%s\tfile:MOLVANE 2.0_%s_x64-setup.exe' "$1" "$1")" >/dev/null </dev/null
}
# Two NSIS installers of the client; each stays in its finishing step while the hold file
# exists, so closing is tried while it surely installs. The main binary is large enough
# (1.5 MB) that the throttled download lasts about 12 s.
old=26.1221.1 new=26.1221.2
hold=$work/hold
head -c 1500000 /dev/urandom >"$work/main.exe"
site=$MOLVANE_TEST_SITE
mkdir -p "$site/v1/updates/desktop/stable"
for v in "$old" "$new"; do
  makensis -V1 -DVERSION="$v" -DEXIT_CODE=0 -DEVENTS=both -DSTEP_PAUSE=300 -DREGISTER=1 \
    -DHOLD_FILE="$(windows_path "$hold")" -DMAIN_BINARY="$work/main.exe" \
    -DOUTFILE="$site/MOLVANE-$v.exe" "$root/src/install/tests/data/payload.nsi" >/dev/null
  sign "$v"
done
# publish VERSION PATH-PREFIX: the manifest naming that package below nginx's PATH-PREFIX
publish() {
  "$run" "$tool" manifest --version "$1" --url "$MOLVANE_TEST_NGINX_URL$2/MOLVANE-$1.exe" \
    --package "$(windows_path "$site/MOLVANE-$1.exe")" --signature "$(windows_path "$work/MOLVANE-$1.exe.minisig")" \
    --public-key "$(windows_path "$keys/release.pub")" \
    --output "$(windows_path "$site/v1/updates/desktop/stable/latest.json")" >/dev/null ||
    fail "no manifest for $1"
}
downloading() { [ -n "$(find "$data_unix" -name installer.part -size +1k 2>/dev/null)" ]; }
# Installing: the payload has written its files (its update helper names its version) and
# waits in its finishing step (while the hold file exists).
installing() { grep -qx "update helper $1" "$installed/MOLVANE-Update.exe" 2>/dev/null; }
window_open() { kill -0 "$app" 2>/dev/null && xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
ended_within() { timeout "$1" tail --pid="$app" -f /dev/null; }
# session_end ANSWER REASON: the window answers a session end with ANSWER (1 lets it go
# ahead) and names REASON ("none" for no reason) as the reason it holds it back.
session_end() {
  local said
  said=$(timeout 20 "$run" "$probe" | tr -d '\r')
  check "a session end was answered [${said%%$'\n'*}], wanted answer $1" [ "${said%%$'\n'*}" = "answer $1" ]
  case ${said#*$'\n'} in
    "reason unreadable: "*) skip "the shutdown reason is not checked: ${said#*: }" ;;
    *) check "the shutdown reason was [${said#*$'\n'}], wanted [reason $2]" [ "${said#*$'\n'}" = "reason $2" ] ;;
  esac
}
# close_refused TITLE REASON STEP-TITLE: Escape and Alt+F4 leave the window open, a session
# end is held back with REASON, the progress bar is named STEP-TITLE.
close_refused() {
  session_end 0 "$2"
  check "$1: the close button is not unavailable to a screen reader while installing" \
    eval 'cut -f 6 <<<"$(accessible_child pushbutton 关闭)" | grep -q unavailable'
  check "$1: no install progress bar named $3 for a screen reader" eventually 10 accessible_child progressbar "$3"
  press "$window" Escape; sleep 0.5
  press "$window" alt+F4
  sleep 4  # a close that was taken ends the window within about 2 s here
  check "$1 closed while installing" window_open "$1"
}
nginx_requests() { tail -n +"$1" "$MOLVANE_TEST_NGINX_LOG"; }
# accessible_child ROLE NAME -> the window's accessible child of that role and name, as the
# probe prints it: child ID ROLE NAME VALUE STATES ACTION LOCATION (tab-separated).
accessible_child() {
  local said
  said=$(timeout 30 "$run" "$accessibility_probe" list) || return 1
  tr -d '\r' <<<"$said" | awk -F'\t' -v r="$1" -v n="$2" '$1 == "child" && $3 == r && $4 == n' | grep .
}
# hit_where_drawn LIST PATTERN: a hit test at the middle of the text child in the probe's
# LIST whose name matches PATTERN finds that child.
hit_where_drawn() {
  local line id at x y w h
  line=$(awk -F'\t' -v p="$2" '$1 == "child" && $3 == "text" && $4 ~ p' <<<"$1" | head -n 1)
  [ -n "$line" ] || { echo "no text matching $2"; return 1; }
  id=$(cut -f 2 <<<"$line")
  IFS=, read -r x y w h <<<"$(cut -f 8 <<<"$line")"
  at=$(timeout 30 "$run" "$accessibility_probe" at $((x + w / 2)) $((y + h / 2)) | tr -d '\r')
  [ "$at" = "$id" ] || { echo "[$line] hit $at"; return 1; }
}
# accessible_do ROLE NAME: that child's default action.
accessible_do() {
  local line
  line=$(accessible_child "$1" "$2") && timeout 30 "$run" "$accessibility_probe" do "$(cut -f 2 <<<"$line")"
}
# listen_events FILE SECONDS: the setup window's WinEvents into FILE from when the probe's
# hook is in place (the window may start later); stop_listening waits for the probe, which
# ends when the window closes (it is never killed: under Wine a listener killed while hooked
# can take the window's process down later).
listen_events() {
  timeout "$2" "$run" "$accessibility_probe" events "$2" >"$1" 2>&1 &
  listener=$!
  eventually 20 grep -q listening "$1"
}
stop_listening() { wait "$listener" 2>/dev/null; }
# spoken FILE KIND CHILD NAME DESCRIPTION: the log holds that event, its object named and
# described so when the probe read it.
spoken() {
  tr -d '\r' <"$1" | awk -F'\t' -v k="$2" -v c="$3" -v n="$4" -v d="$5" \
    '$1 == "event" && $2 == k && $3 == c && $4 == n && $5 == d {seen = 1} END {exit !seen}'
}
same_path() { python3 -c 'import sys; sys.exit(sys.argv[1].casefold() != sys.argv[2].casefold())' "$1" "$2"; }
log_of() { tr '\r\n' '  ' <"$1"; }
# to_completion TITLE VERSION DIR REASON STEP-TITLE: with the installer held in its finishing
# step, the pages up to the installation, closing refused there, then the installer let go
# and the pages up to the completion page with VERSION registered (status 0).
to_completion() {
  local version=$2
  if keep_pages "$window" "$3" 90 installing "$version"; then
    close_refused "$1" "$4" "$5"
  else
    fail "$1 did not reach the installation of $version"
  fi
  rm -f "$hold"
  keep_pages "$window" "$3" 60 eval 'wide_button_page "$window" && is_registered "$version"' && pass ||
    { fail "$1: no completion page with $version registered"; return 1; }
}
# ended_quietly WHAT: the program (stopped if it still runs) exited 0 and printed nothing.
ended_quietly() {
  kill "$app" 2>/dev/null; wait "$app"; code=$?; app=
  check "$1: exit code $code, wanted 0" [ "$code" = 0 ]
  check "$1: printed [$(cat "$errors")]" [ ! -s "$errors" ]
}

# open_install_window N: the program in window mode (standard error into errors-N, its
# process in $app) until its welcome page shows; 1 when no window appears.
open_install_window() {
  errors=$work/errors-$1
  "$run" "$exe" 2>"$errors" >/dev/null &
  app=$!
  window=$(wait_for_window "MOLVANE 安装程序" 60) || return 1
  eventually 5 wide_button_page "$window"
  return 0
}

# 1. Escape while downloading.
publish "$old" /slow
if open_install_window 1; then
  listen_events "$out/1-events.txt" 60 || fail "the event probe did not start"
  check "the start button's default action was refused" accessible_do pushbutton 开始安装
  if eventually 20 downloading; then
    sleep 0.5; screenshot "$window" "$out/1-downloading.png"
    check "the download page was not announced: $(log_of "$out/1-events.txt")" \
      spoken "$out/1-events.txt" focus 3 "正在下载 MOLVANE" 下载完成后将自动校验并安装。
    # The rate and the time are found where they are drawn: a hit test at the middle of
    # each one's rectangle names it (not the byte count that shares the row).
    said=$(timeout 30 "$run" "$accessibility_probe" list | tr -d '\r')
    for figure in '[0-9.]+ [KM]B/s' '剩余约'; do
      check "the download's [$figure] text is not hit where it is drawn" hit_where_drawn "$said" "$figure"
    done
    bar=$(accessible_child progressbar "正在下载 MOLVANE")
    check "no download progress bar for a screen reader: [$bar]" eval '[[ "$(cut -f 5 <<<"$bar")" =~ ^[0-9]+%$ ]]'
    session_end 1 none
    press "$window" Escape
    check "Escape while downloading did not close the window" ended_within 10
    stop_listening
  else
    fail "the download did not start"
  fi
else
  fail "no window appeared"
fi
ended_quietly "window mode closed while downloading"
check "closing while downloading installed something" [ ! -e "$installed" ]
sleep 2  # the job's thread went with the process: nothing more is fetched or written
before=$(find "$data_unix" -name installer.part -printf '%s\n' 2>/dev/null)
sleep 1
check "the closed download went on growing" [ "$before" = "$(find "$data_unix" -name installer.part -printf '%s\n' 2>/dev/null)" ]

# 2. A fresh install through the window, resuming the closed download.
publish "$old" ""
log_mark=$(($(wc -l <"$MOLVANE_TEST_NGINX_LOG") + 1))
if open_install_window 2; then
  # The picker, opened by the location row's default action, is modal to the probe too: the
  # start button's default action is refused under it and starts nothing; the folder then
  # chosen is where the client goes.
  check "the location row's default action was refused" accessible_do pushbutton 安装位置
  if wait_for_window 选择安装位置 10 >/dev/null; then
    check "the start button's default action was taken under the picker" eval '! accessible_do pushbutton 开始安装 2>/dev/null'
    sleep 0.5
    check "the job started under the picker" eval '! nginx_requests "$log_mark" | grep -q latest.json'
    timeout 20 xdotool type --delay 30 "$chosen_windows"
    timeout 10 xdotool key Return
    check "the picker did not close" eventually 10 eval '! xdotool search --onlyvisible --name "^选择安装位置\$" >/dev/null 2>&1'
  else
    fail "the location row's default action opened no picker"
  fi
  # (xdotool types some capitals as small letters; Windows paths ignore case.)
  check "the location row does not show the chosen folder: [$(accessible_child pushbutton 安装位置)]" \
    eventually 5 eval 'same_path "$(cut -f 5 <<<"$(accessible_child pushbutton 安装位置)")" "$chosen_windows\\MOLVANE"'
  screenshot "$window" "$out/2-chosen-folder.png"
  installed="$chosen/MOLVANE"
  click_dip "$window" 300 265  # consent off: the start button fades and does nothing
  check "unticking consent left the start button solid" eventually 3 eval '! is_colour "$window" 300 330 36 33 40'
  click_dip "$window" 460 349; sleep 0.5
  check "the faded start button started the job" eval '! nginx_requests "$log_mark" | grep -q latest.json'
  click_dip "$window" 300 265
  check "ticking consent again did not restore the start button" eventually 3 wide_button_page "$window"
  touch "$hold" "$site/.slow-manifest"
  listen_events "$out/2-events.txt" 200 || fail "the event probe did not start"
  click_dip "$window" 460 349
  check "the connecting page was not announced: $(log_of "$out/2-events.txt")" eventually 10 \
    spoken "$out/2-events.txt" focus 3 正在连接服务器 正在获取最新版本信息…
  rm -f "$site/.slow-manifest"
  if to_completion "MOLVANE 安装程序" "$old" "$out/2-install" "正在安装 MOLVANE，请勿关机" 正在完成安装; then
    check "the completion page was not announced: $(log_of "$out/2-events.txt")" eventually 5 \
      spoken "$out/2-events.txt" focus 5 完成并关闭 "安装完成。MOLVANE 已就绪，客户端将自动打开。"
    check "the installation's last step was not announced: $(log_of "$out/2-events.txt")" \
      spoken "$out/2-events.txt" namechange 3 正在完成安装 完成后将自动打开客户端。
    check "the completion page's headline is not read out" accessible_child text 安装完成
    check "the completion button does not hold the focus" \
      eval 'cut -f 6 <<<"$(accessible_child pushbutton 完成并关闭)" | grep -q focused' 
    click_dip "$window" 460 349  # 完成并关闭
    check "完成并关闭 did not close the window" ended_within 20
  fi
  stop_listening
else
  fail "no window appeared"
fi
ended_quietly "window mode after the install"
check "the client's files are not installed in the chosen folder" [ -f "$installed/MOLVANE.exe" ]
check "the client went to Program Files, not the chosen folder" [ ! -e "$WINEPREFIX/drive_c/Program Files/MOLVANE" ]
check "the closed download was not resumed with a range request" \
  eval 'nginx_requests "$log_mark" | grep -q "^GET /MOLVANE-$old.exe bytes=[1-9][0-9]*- 206 "'

# 3. The update helper, staged in the data directory, updates to the new version.
publish "$new" ""
helper=$(stage_update_helper "$exe")
errors=$work/errors-3
touch "$hold"
"$run" "$helper" --update "$new" 2>"$errors" >/dev/null &
app=$!
if window=$(wait_for_window "MOLVANE 更新程序" 60); then
  listen_events "$out/3-events.txt" 200 || fail "the event probe did not start"
  # No click: the update starts at once.
  if to_completion "MOLVANE 更新程序" "$new" "$out/3-update" "正在更新 MOLVANE，请勿关机" 正在完成更新; then
    check "the update's completion page was not announced: $(log_of "$out/3-events.txt")" eventually 5 \
      spoken "$out/3-events.txt" focus 5 完成并关闭 "更新完成。MOLVANE 已更新，客户端将自动重启。"
    check "the update's last step was not announced: $(log_of "$out/3-events.txt")" \
      spoken "$out/3-events.txt" namechange 3 正在完成更新 完成后将自动重启客户端。
    press "$window" alt+F4  # which the installation refused
    check "Alt+F4 did not close the update's completion page" ended_within 20
  fi
  stop_listening
else
  fail "no update window appeared"
fi
ended_quietly "the update helper after Completed"

# 4 and 5. With the newer client installed, the already-current pages say why they appear:
# the window mode's (an older release published) and the update helper's (asked for the
# installed version).
# already_current TITLE EVENTS SAID: that window announces its already-current page with SAID
# on its 关闭 button; Escape closes it.
already_current() {
  if window=$(wait_for_window "$1" 60); then
    check "$1: no already-current page announced: $(log_of "$2")" eventually 30 spoken "$2" focus 5 关闭 "$3"
    screenshot "$window" "${2%-events.txt}-already-current.png"
    press "$window" Escape
    check "$1: Escape did not close the already-current page" ended_within 20
  else
    fail "no window titled $1 appeared"
  fi
}
publish "$old" ""
if open_install_window 4; then
  listen_events "$out/4-events.txt" 60 || fail "the event probe did not start"
  check "the start button's default action was refused" accessible_do pushbutton 开始安装
  already_current "MOLVANE 安装程序" "$out/4-events.txt" "已安装较新版本。本机已有较新版本的 MOLVANE，无需再次安装。"
  stop_listening
else
  fail "no window appeared"
fi
ended_quietly "window mode on the already-current page"
# update_window N VERSION: the update helper, staged, asked for VERSION (standard error into
# errors-N, its process in $app, its events into OUT/N-events.txt) until its window shows
# (in $window); 1 when none appears. The update starts at once: the probe listens before the
# window exists.
update_window() {
  local helper
  helper=$(stage_update_helper "$exe")
  errors=$work/errors-$1
  listen_events "$out/$1-events.txt" 90 || fail "the event probe did not start"
  "$run" "$helper" --update "$2" 2>"$errors" >/dev/null &
  app=$!
  window=$(wait_for_window "MOLVANE 更新程序" 60)
}
publish "$new" ""
if update_window 5 "$new"; then
  already_current "MOLVANE 更新程序" "$out/5-events.txt" "已是最新版本。当前已是最新版本，无需更新。"
  stop_listening
else
  fail "no update window appeared"
fi
ended_quietly "the update helper on the already-current page"

# 6. The update helper against a release whose package fails verification: the package is
# large enough (256 MB, a sparse file) that verifying it takes a while, and a byte of it is
# changed once the manifest names its digest.
broken=26.1221.3
truncate -s 256M "$site/MOLVANE-$broken.exe"
sign "$broken"
publish "$broken" ""
printf x | dd of="$site/MOLVANE-$broken.exe" bs=1 seek=$((256 * 1024 * 1024 - 1)) conv=notrunc status=none
touch "$site/.slow-manifest"
if update_window 6 "$broken"; then
  check "the update's connecting page was not announced: $(log_of "$out/6-events.txt")" eventually 10 \
    spoken "$out/6-events.txt" focus 3 正在连接服务器 正在获取最新版本信息…
  check "the update's verifying page was not announced: $(log_of "$out/6-events.txt")" eventually 40 \
    spoken "$out/6-events.txt" focus 3 正在校验安装包 正在检查文件完整性和签名，请稍候。
  check "the update's failure page was not announced: $(log_of "$out/6-events.txt")" eventually 20 \
    spoken "$out/6-events.txt" focus 6 重试更新 安装包校验失败。请重新下载安装包后再试。
  check "the update's failure page raised no alert: $(log_of "$out/6-events.txt")" \
    spoken "$out/6-events.txt" alert 6 重试更新 安装包校验失败。请重新下载安装包后再试。
  screenshot "$window" "$out/6-failed.png"
  press "$window" Escape
  check "Escape did not close the update's failure page" ended_within 20
  stop_listening
else
  fail "no update window appeared"
fi
# After a failure the update helper ends with 2, the failure named on standard error.
kill "$app" 2>/dev/null; wait "$app"; code=$?; app=
check "the update helper after the failure: exit code $code, wanted 2" [ "$code" = 2 ]
check "the update helper after the failure printed [$(cat "$errors")]" \
  [ "$(tr -d '\r' <"$errors")" = "MOLVANE setup: 安装包摘要不符" ]

echo "window_job: $passes passed, $failures failed, $skips skipped; pages in $out"
[ "$failures" -eq 0 ]
