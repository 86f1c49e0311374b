// Reads a JSON list of texts and, for each, prints the YAML v2 encoding of
// an ordered mapping that uses the text as a key, a value and a list item,
// one document per text, separated by NUL bytes.
package main

import (
	"encoding/json"
	"fmt"
	"io/ioutil"
	"os"

	"gopkg.in/yaml.v2"
)

func main() {
	in, err := ioutil.ReadAll(os.Stdin)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	var texts []string
	if err := json.Unmarshal(in, &texts); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	for _, s := range texts {
		doc := yaml.MapSlice{
			{Key: "top", Value: s},
			{Key: s, Value: yaml.MapSlice{
				{Key: "value", Value: s},
				{Key: "on", Value: true},
				{Key: "list", Value: []string{s, "x"}},
				{Key: "empty", Value: yaml.MapSlice{}},
			}},
		}
		out, err := yaml.Marshal(doc)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		os.Stdout.Write(out)
		os.Stdout.Write([]byte{0})
	}
}
