// Reads one text per line and prints how Go's net package parses it:
// "cidr <ip> <net>" or "cidr error <message>", then "ip <ip>" or "ip none".
package main

import (
	"bufio"
	"fmt"
	"net"
	"os"
)

func main() {
	in := bufio.NewScanner(os.Stdin)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for in.Scan() {
		s := in.Text()
		if ip, n, err := net.ParseCIDR(s); err != nil {
			fmt.Fprintf(out, "cidr error %s\n", err)
		} else {
			fmt.Fprintf(out, "cidr %s %s\n", ip, n)
		}
		if ip := net.ParseIP(s); ip == nil {
			fmt.Fprintf(out, "ip none\n")
		} else {
			fmt.Fprintf(out, "ip %s\n", ip)
		}
	}
}
