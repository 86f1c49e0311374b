variable "legacy" {
  type    = "string"
  default = "x"
}

variable "escapes" {
  default = "tab\there \"quoted\" \u00e9 $${literal} %%{literal}"
}

variable "trimmed" {
  default = <<-EOT
    %{~ if true ~}
      kept
    %{~ endif ~}
  EOT
}

variable "nested" {
  default = {
    list   = [{ a = [1, 2] }, { b = { c = "d" } }]
    "quoted key" = true
    number = 0.5
  }
}

variable "index" {
  default = [10, 20, 30][1]
}

variable "cond" {
  default = 3 % 2 == 1 ? "odd" : "even"
}

variable "for_default" {
  default = { for i, v in ["a", "b"] : v => i }
}

locals {
  splat   = aws_instance.web[*].id
  legacy  = aws_instance.web.*.id
  index   = var.list.0
  call    = concat(var.a, var.b...)
  ns      = provider::aws::arn_parse(var.arn)
  tern    = var.a ? var.b : var.c
  neg     = -var.n
  objfor  = { for k, v in var.m : k => v if v != null }
  heredoc = <<-EOT
    ${var.a}
      %{ for x in var.l }${x}%{ endfor }
    EOT
}

module "m" { source = "./child" }

dynamic_block "x" {
  dynamic "setting" {
    for_each = var.settings
    content {
      name = setting.key
    }
  }
}
