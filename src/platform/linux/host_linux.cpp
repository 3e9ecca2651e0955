// Linux host (GTK 4 + WebKitGTK): being written.
