// nginx serving one folder of the bench's on loopback, started in the foreground and stopped
// with the bench. Used from the bench's main thread only.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace mxbench {

// Writes DIR/nginx.conf serving LOCATION from ALIAS on 127.0.0.1:PORT, starts nginx and waits
// until PROBE answers. Returns the server's process id.
inline pid_t StartNginx(const std::string& dir, int port, const std::string& location,
                        const std::string& alias, const std::string& probe) {
    std::ofstream conf(dir + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\nuser root;\npid " << dir << "/nginx.pid;\nerror_log "
         << dir
         << "/error.log;\nevents { worker_connections 64; }\nhttp { access_log off; sendfile "
            "on;\n"
         << "  client_body_temp_path " << dir << "/b; proxy_temp_path " << dir
         << "/px; fastcgi_temp_path " << dir << "/f; uwsgi_temp_path " << dir
         << "/u; scgi_temp_path " << dir << "/s;\n"
         << "  server { listen 127.0.0.1:" << port << "; location " << location << " { alias "
         << alias << "; } }\n}\n";
    conf.close();
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("nginx", "nginx", "-c", (dir + "/nginx.conf").c_str(), "-p", dir.c_str(),
               (char*)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
        if (system(("curl -s -o /dev/null " + probe).c_str()) == 0)
            break;
        usleep(20000);
    }
    return pid;
}

// Stops the server and removes the bench's folder.
inline void StopNginx(pid_t pid, const std::string& dir) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (system(("rm -rf " + dir).c_str()) != 0)
        fprintf(stderr, "can't remove %s\n", dir.c_str());
}

}  // namespace mxbench
