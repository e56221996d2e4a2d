// nginx serving one folder of the bench's on loopback, started in the foreground and stopped
// with the bench, on a port from mxtest::FreePort (free, and kept from the tests' own servers).
// Used from the bench's main thread only.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/peer.h"

namespace mxbench {

// Writes DIR/nginx.conf serving LOCATION from ALIAS on 127.0.0.1:PORT (plus EXTRA, more
// directives of the server block), starts nginx and waits until PROBE answers with a success.
// Returns the server's process id; a server that exits or never answers ends the bench.
inline pid_t StartNginx(const std::string& dir, int port, const std::string& location,
                        const std::string& alias, const std::string& probe,
                        const std::string& extra = "") {
    std::ofstream conf(dir + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\nuser root;\npid " << dir << "/nginx.pid;\nerror_log "
         << dir
         << "/error.log;\nevents { worker_connections 64; }\nhttp { access_log off; sendfile "
            "on;\n"
         << "  client_body_temp_path " << dir << "/b; proxy_temp_path " << dir
         << "/px; fastcgi_temp_path " << dir << "/f; uwsgi_temp_path " << dir
         << "/u; scgi_temp_path " << dir << "/s;\n"
         << "  server { listen 127.0.0.1:" << port << "; location " << location << " { alias "
         << alias << "; }\n"
         << extra << " }\n}\n";
    conf.close();
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("nginx", "nginx", "-c", (dir + "/nginx.conf").c_str(), "-p", dir.c_str(),
               (char*)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
        if (system(("curl -sf -o /dev/null " + probe).c_str()) == 0)
            return pid;
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            break;
        usleep(20000);
    }
    fprintf(stderr, "nginx on port %d did not come up (see %s/error.log)\n", port, dir.c_str());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    abort();
}

// Stops the server and removes the bench's folder.
inline void StopNginx(pid_t pid, const std::string& dir) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (system(("rm -rf " + dir).c_str()) != 0)
        fprintf(stderr, "can't remove %s\n", dir.c_str());
}

}  // namespace mxbench
