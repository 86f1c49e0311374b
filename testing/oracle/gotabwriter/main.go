// Reference output of Go's aligning writer: gotabwriter MINWIDTH TABWIDTH
// PADDING PADCHAR FLAGS copies standard input through a tabwriter with
// those settings. PADCHAR is one character ("t" stands for a tab); FLAGS is
// the numeric flag set.
package main

import (
	"fmt"
	"io"
	"os"
	"strconv"
	"text/tabwriter"
)

func main() {
	if len(os.Args) != 6 {
		fmt.Fprintln(os.Stderr, "usage: gotabwriter MINWIDTH TABWIDTH PADDING PADCHAR FLAGS")
		os.Exit(2)
	}
	var n [3]int
	for i := 0; i < 3; i++ {
		v, err := strconv.Atoi(os.Args[i+1])
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(2)
		}
		n[i] = v
	}
	pad := os.Args[4]
	padchar := byte(' ')
	if pad == "t" {
		padchar = '\t'
	} else if len(pad) == 1 {
		padchar = pad[0]
	}
	flags, err := strconv.Atoi(os.Args[5])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	w := tabwriter.NewWriter(os.Stdout, n[0], n[1], n[2], padchar, uint(flags))
	if _, err := io.Copy(w, os.Stdin); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	w.Flush()
}
