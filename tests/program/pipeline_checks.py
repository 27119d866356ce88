"""Runs the checks of a pipeline black-box test and reports them (standard library only)."""


def run_checks(checks, program, work):
    """Each check(program, work) returns its problems; prints a line per check, then every problem.
    Returns the exit status: 0 when there is none, 1 otherwise."""
    problems = []
    for check in checks:
        found = check(program, work)
        print("%s: %s" % (check.__name__, "ok" if not found else "%d problems" % len(found)))
        problems += found
    for p in problems:
        print("FAIL", p)
    return 1 if problems else 0
