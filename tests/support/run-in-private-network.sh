#!/bin/sh
# Runs a test program in a network namespace of its own, so that the emulator's fixed ports it
# listens on are free whatever else holds them on this machine: a user's own Ostrel, or another
# test doing the same. As root the namespace is made directly, otherwise inside a user namespace
# that maps the user to root. Where neither can be made the program is not run, and one line says
# why (CTest reports the test as skipped). The namespace's loopback starts down; the program brings
# it up itself. Listing the tests opens no socket, so it runs here as it is.
#   run-in-private-network.sh PROGRAM [ARGUMENTS...]
for argument in "$@"; do
    [ "$argument" = --gtest_list_tests ] && exec "$@"
done

if [ "$(id -u)" -eq 0 ]; then
    ways="-n -rn"
else
    ways="-rn"
fi
reasons=
for way in $ways; do
    if why=$(unshare "$way" true 2>&1); then
        exec unshare "$way" -- "$@"
    fi
    why=${why#unshare: }
    reasons="$reasons; unshare $way: ${why:-failed}"
done
echo "skipped: no network namespace of its own for the emulator's fixed ports (${reasons#; })"
