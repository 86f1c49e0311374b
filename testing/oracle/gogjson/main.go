// Reference answers for JSON path queries: gogjson DOC PATHS prints, for
// each line of the file PATHS, one JSON line {"type","raw","str","exists"}
// with the query's result over the document in the file DOC.
package main

import (
	"bufio"
	"encoding/json"
	"fmt"
	"os"

	"github.com/tidwall/gjson"
)

type answer struct {
	Type   string `json:"type"`
	Raw    string `json:"raw"`
	Str    string `json:"str"`
	Exists bool   `json:"exists"`
}

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: gogjson DOC PATHS")
		os.Exit(2)
	}
	doc, err := os.ReadFile(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	f, err := os.Open(os.Args[2])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	defer f.Close()
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	sc := bufio.NewScanner(f)
	sc.Buffer(make([]byte, 1<<20), 1<<20)
	enc := json.NewEncoder(out)
	enc.SetEscapeHTML(false)
	for sc.Scan() {
		r := gjson.Get(string(doc), sc.Text())
		enc.Encode(answer{r.Type.String(), r.Raw, r.String(), r.Exists()})
	}
}
