variable "bucket_name" {
  type        = string
  description = "Name of the bucket"
}

variable "size" {
  type = number
}

variable "anything" {}

variable "optional_null" {
  type    = string
  default = null
}

variable "region" {
  type    = string
  default = "eu-west-2"
}

variable "settings" {
  type    = any
  default = { a = 1, b = null, c = [1.5, "x"] }
}

output "arn" {
  value = "arn"
}
