#!/usr/bin/env bash
# Starts the emulator kept in this repository (the stand-in, unless the real one was put in its
# place), in the foreground of the terminal the app opened for it.
cd "$(dirname "$0")/../vendor/revovoz-evi-vavado" && exec python3 lab.py "$@"
