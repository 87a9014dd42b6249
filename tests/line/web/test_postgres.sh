#!/usr/bin/env bash
# The line tests' PostgreSQL cluster for the page's browser tests, on 127.0.0.1; the line
# server's own migrations make its tables. The same cluster the C++ tests start
# (tests/line/support/postgres_cluster.*), through the qn708_test_postgres program whose path
# ctest gives in QN708_TEST_POSTGRES_TOOL.
#   test_postgres.sh start PORT   prints the cluster's directory and its login (trust)
#   test_postgres.sh stop DIR
set -euo pipefail
: "${QN708_TEST_POSTGRES_TOOL:?set it to tests/line/support/qn708_test_postgres in the build}"
exec "$QN708_TEST_POSTGRES_TOOL" "$@"
