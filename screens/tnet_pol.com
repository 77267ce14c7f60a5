#!/bin/sh
# TalvikNet policy viewer: shows the network's policy a page at a time and waits for a key
# after each page. Runs on a terminal of 80 by 25; plain ASCII, a few ANSI colours.

esc=$(printf '\033')
heading="${esc}[1;33m"
normal="${esc}[0;37m"
bright="${esc}[1;37m"
prompt="${esc}[1;36m"

# One key, unechoed, without waiting for Enter; on a terminal that cannot be switched, a line.
saved=$(stty -g 2>/dev/null)
restore() { [ -n "$saved" ] && stty "$saved" 2>/dev/null; }
trap 'restore; exit 0' INT TERM HUP
wait_key() {
  printf '%s%s%s' "$prompt" "$1" "$normal"
  if [ -n "$saved" ] && stty -icanon -echo min 1 time 0 2>/dev/null; then
    dd bs=1 count=1 >/dev/null 2>&1
    restore
  else
    read -r _ || true
  fi
}

page() {
  printf '%s[0m%s[2J%s[H' "$esc" "$esc" "$esc"
  printf '%s        TalvikNet Policy  -  Zone 99  -  Revision 3, April 1993%s    %s\r\n' \
    "$bright" "$normal" "$1"
  printf '%s\r\n' '-------------------------------------------------------------------------------'
}

page "Page 1 of 3"
cat <<'TEXT' | sed "s/^\(##\) \(.*\)$/${heading}\2${normal}/; s/$/\r/"

## 1. What TalvikNet is
   TalvikNet is an amateur network of bulletin board systems that exchange
   private mail (netmail) and public discussions (echomail) every night by
   modem. It uses Fido-technology mail: zone 99, nets by region, and nodes.
   Nobody owns the network and nobody is paid; it works because every sysop
   keeps the few rules below.

## 2. How it is organised
   The Zone Coordinator (99:1/0) keeps the nodelist and assigns node numbers.
   Net Coordinators look after the nodes of their region. The Echomail Hub
   (99:1/2) feeds the echoes, the File Hub (99:1/3) hatches the file echoes.
   New systems join net 99:100 until their region has a net of its own.

## 3. Joining
   Fill in the application (choice 4 of the menu). On a call to a TalvikNet
   system it is filed there for the Zone Coordinator at once. On your own
   system it is saved as TALVIK.APP: rename that file to your last name
   (DOE.APP) and send it to 99:1/0 by netmail or on a diskette. Your system
   must be able to receive a test message before a number is given.
TEXT
wait_key "                     -- Press any key for the next page --"

page "Page 2 of 3"
cat <<'TEXT' | sed "s/^\(##\) \(.*\)$/${heading}\2${normal}/; s/$/\r/"

## 4. What every node must do
   - Answer mail during Zone Mail Hour, 04:00 to 05:00 local time, every day,
     with no users online and no other program holding the line.
   - Process the weekly nodelist (NODELIST.Z99, in the TN-NODE file echo) and
     keep your own entry correct.
   - Carry TN_SYSOP, TN_NODELIST and TN_VIRUS, and the TN-NODE file echo.
   - Tell your Net Coordinator two weeks before your system goes down for good.

## 5. Conduct
   Do not be excessively annoying, and do not be too easily annoyed. No
   commercial advertising outside TN_FORSALE. No illegal files, no pirated
   software, no messages meant to harm another system.

## 6. Echomail
   Each echo has a moderator, whose rules stand beside these. Messages must
   carry your real name in TN_SYSOP. Do not cross-post; do not quote a whole
   message to add one line.
TEXT
wait_key "                     -- Press any key for the next page --"

page "Page 3 of 3"
cat <<'TEXT' | sed "s/^\(##\) \(.*\)$/${heading}\2${normal}/; s/$/\r/"

## 7. Costs
   Every node pays its own phone bills. Hubs may ask their downlinks to share
   the cost of long-distance calls; such an arrangement is between them.

## 8. Disputes
   Take a complaint first to the sysop concerned, then to your Net
   Coordinator, then to the Zone Coordinator, whose decision is final. A node
   that breaks this policy repeatedly is removed from the nodelist.

## 9. Changes
   This policy is changed by a vote of the Net Coordinators. The current text
   is always in the TN-INFO file echo as TNPOL.TXT.


   Thank you for reading. We hope to welcome your system to TalvikNet soon.
                                           -- The Zone Coordinator, 99:1/0

TEXT
wait_key "                  -- Press any key to return to the main menu --"
printf '%s[0m\r\n' "$esc"
exit 0
