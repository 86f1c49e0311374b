// The Go reference converter: standard input to standard output, JSON to
// YAML ("j2y") or YAML to JSON ("y2j"), as the ecosystem's tools convert.
package main

import (
	"fmt"
	"io"
	"os"

	"github.com/ghodss/yaml"
)

func main() {
	in, err := io.ReadAll(os.Stdin)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	var out []byte
	if len(os.Args) > 1 && os.Args[1] == "y2j" {
		out, err = yaml.YAMLToJSON(in)
	} else {
		out, err = yaml.JSONToYAML(in)
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	os.Stdout.Write(out)
}
