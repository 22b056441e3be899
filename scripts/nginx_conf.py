#!/usr/bin/python3
"""The nginx configuration of every local server of the tests, the benchmarks
and the demo: one worker on 127.0.0.1, in the foreground, its pid, error log
and temporary files in LOGS, serving ROOT.

    nginx_conf.py --port N --root DIR --logs DIR [-o FILE]
                  [--tls CERTIFICATE KEY] [--keep-user] [--single-process]
                  [--connections N] [--bulk] [--web-types]
                  [--access-log FILE[:FORMAT]]... [--logged-location FILE]
                  [--client-rate RATE] [--probe TOKEN]

Access log formats (the readers of each log parse these):
  ranges   $request|$uri|$http_range|$status|$body_bytes_sent|$connection|$server_protocol
  counted  $request_uri "$http_range" $status $body_bytes_sent $connection
  pieces   $request_completion $uri $http_range
  combined nginx's own
Without --access-log nothing is logged, but for the logged location.
"""

import argparse
import os
import sys

FORMATS = {
    "ranges": "escape=none '$request|$uri|$http_range|$status|$body_bytes_sent|$connection|"
              "$server_protocol'",
    "counted": "'$request_uri \"$http_range\" $status $body_bytes_sent $connection'",
    "pieces": "'$request_completion $uri $http_range'",
}


def access_log(spec):
    path, _, name = spec.rpartition(":")
    if not path or "/" in name:
        path, name = spec, "combined"
    if name != "combined" and name not in FORMATS:
        raise argparse.ArgumentTypeError("unknown log format " + name)
    return path, name


def config(args):
    logs = os.path.abspath(args.logs)
    lines = []
    if args.keep_user and os.geteuid() == 0:
        # Started by root, the worker would run as nobody, who may not read the files.
        lines.append("user root;")
    lines += ["worker_processes 1;", "daemon off;"]
    if args.single_process:
        lines.append("master_process off;")
    lines += ["pid %s/nginx.pid;" % logs,
              "error_log %s/error.log warn;" % logs,
              "events { worker_connections %d; }" % args.connections,
              "http {"]
    http = []
    formats = sorted({name for _path, name in args.access_log if name != "combined"} |
                     ({"counted"} if args.logged_location else set()))
    for name in formats:
        http.append("log_format %s %s;" % (name, FORMATS[name]))
    if args.access_log:
        http += ["access_log %s %s;" % (path, name) for path, name in args.access_log]
    else:
        http.append("access_log off;")
    if args.bulk:
        # One connection may carry a whole client.
        http += ["sendfile on;", "tcp_nopush on;", "keepalive_requests 100000;"]
    http += ["%s_temp_path %s;" % (kind, logs)
             for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")]
    if args.web_types:
        http += ["types { text/html html; text/plain txt; }", "default_type application/octet-stream;",
                 "charset utf-8;"]
    else:
        http += ["types { }", "default_type application/octet-stream;"]
    server = []
    if args.tls:
        server += ["listen 127.0.0.1:%d ssl http2;" % args.port,
                   "ssl_certificate %s;" % os.path.abspath(args.tls[0]),
                   "ssl_certificate_key %s;" % os.path.abspath(args.tls[1])]
    else:
        server.append("listen 127.0.0.1:%d;" % args.port)
    root = os.path.abspath(args.root)
    server.append("root %s;" % root)
    if args.probe:
        server.append("location = /__probe { access_log off; return 200 '%s'; }" % args.probe)
    if args.logged_location:
        # The same files as /, each request logged.
        server.append("location /logged/ { alias %s/; access_log %s counted; }"
                      % (root, os.path.abspath(args.logged_location)))
    if args.client_rate:
        server.append("location /client/ { limit_rate %s; }" % args.client_rate)
    http += ["server {"] + ["    " + line for line in server] + ["}"]
    lines += ["    " + line for line in http] + ["}"]
    return "\n".join(lines) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description="Writes a local nginx configuration.")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--logs", required=True)
    parser.add_argument("-o", "--output")
    parser.add_argument("--tls", nargs=2, metavar=("CERTIFICATE", "KEY"))
    parser.add_argument("--keep-user", action="store_true",
                        help="started by root, the worker stays root")
    parser.add_argument("--single-process", action="store_true",
                        help="no master process: the started process serves")
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--bulk", action="store_true",
                        help="sendfile, tcp_nopush and keep-alive without a request limit")
    parser.add_argument("--web-types", action="store_true",
                        help="html and txt with their types and UTF-8; else every file is octets")
    parser.add_argument("--access-log", type=access_log, action="append", default=[],
                        metavar="FILE[:FORMAT]")
    parser.add_argument("--logged-location", metavar="FILE",
                        help="/logged/ serves the root again, each request in FILE (counted)")
    parser.add_argument("--client-rate", metavar="RATE", help="limit_rate of each request under /client/")
    parser.add_argument("--probe", metavar="TOKEN", help="/__probe answers TOKEN")
    args = parser.parse_args(argv)
    text = config(args)
    if args.output:
        with open(args.output, "w") as out:
            out.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main(sys.argv[1:])
