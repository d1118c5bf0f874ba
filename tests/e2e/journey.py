#!/usr/bin/python3
"""The whole journey a user walks through nolv, driven as a screen reader drives it: every
control is found by its accessible role and name on the AT-SPI bus and activated through its
action. Peers are real where they can run here (the Firebase emulators, a private PulseAudio
daemon, a session bus with a keyring); the speech services are the tests' fakes.

    journey.py --case NAME --nolv BIN --peers BIN --source-dir DIR --artifacts DIR

A step whose screen is not in the source tree yet is reported as skipped, by name; every other
step must pass. Screenshots of each step, the logs of every process and, for a failed step,
the accessible tree are kept under ARTIFACTS/NAME.
"""

import argparse
import sys
import traceback

import cases
from desktop import Failure


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(cases.CASES))
    parser.add_argument("--nolv", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()

    from session import Run

    run = Run(args.case, args)
    try:
        with run:
            cases.CASES[args.case](run)
    except Failure as failure:
        print(f"e2e: {args.case} failed: {failure}", flush=True)
        run.summary()
        return 1
    except Exception:
        print(f"e2e: {args.case} failed:\n{traceback.format_exc()}", flush=True)
        run.summary()
        return 1
    run.summary()
    return 0


if __name__ == "__main__":
    sys.exit(main())
